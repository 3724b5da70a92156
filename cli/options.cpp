// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "options.h"

#include <CLI/CLI.hpp>

#include <cstring>

#include "common.h"

namespace talven_cli {

void setup(CLI::App &app, KeyOptions &o)
{
    app.add_option("-k,--key-file", o.key_file, "the context key: 32 hex digits in FILE ('-': standard input)")
        ->type_name("FILE");
    app.add_flag("--default-key", o.default_key, "use this build's default key as the context key");
}

Key context_key(const KeyOptions &o)
{
    if (o.key_file.has_value() == o.default_key)
        throw UsageError{"--key-file FILE or --default-key: give exactly one of them"};
    if (o.default_key) {
        require_default_key();
        Key k;
        std::memcpy(k.data(), qr_default_key, k.size());
        return k;
    }
    return read_key_file(*o.key_file, "--key-file");
}

void setup(CLI::App &app, OutputOptions &o)
{
    setup(app, o.key);
    app.add_option("--format", o.format,
                   "text (default), qr (the text and a QR code in the terminal), svg or png (a QR code image)")
        ->type_name("FORMAT");
    app.add_option("-o,--output", o.output,
                   "where the result goes ('-', the default: standard output; svg and png need it)")
        ->type_name("FILE");
    app.add_flag("--json", o.json, "one JSON object: the kind, the arguments and the code");
}

} // namespace talven_cli
