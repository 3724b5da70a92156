// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "options.h"

#include <CLI/CLI.hpp>

#include <cstring>

#include "errors.h"

namespace talven_cli {

void setup(CLI::App &app, KeyOptions &o)
{
    app.add_option("-k,--key-file", o.key_file, "the context key: 32 hex digits in FILE ('-': standard input)")
        ->type_name("FILE");
    app.add_flag("--default-key", o.default_key, "use this build's default key as the context key");
    app.add_option("--key", o.key_uri,
                   "the context key in a PKCS#11 token: pkcs11:token=...;object=...?pin-source=FILE")
        ->type_name("URI");
    app.add_option("--pkcs11-module", o.module, "the PKCS#11 module when the URI names none")->type_name("FILE");
    app.add_flag("-v,--verbose", o.verbose, "report how a token key is used");
}

bool token_key(const KeyOptions &o)
{
    if ((o.key_file ? 1 : 0) + (o.default_key ? 1 : 0) + (o.key_uri ? 1 : 0) != 1)
        throw UsageError{"--key-file FILE, --key pkcs11:... or --default-key: give exactly one of them"};
    if (o.key_uri && !is_token_uri(*o.key_uri))
        throw UsageError{"--key: expected a PKCS#11 URI (pkcs11:...); a key file goes to --key-file"};
    if (o.module && !o.key_uri)
        throw UsageError{"--pkcs11-module: only with --key pkcs11:..."};
    return o.key_uri.has_value();
}

TokenOptions token_options(const KeyOptions &o, size_t chunk)
{
    TokenOptions t;
    t.module = o.module.value_or("");
    t.verbose = o.verbose;
    t.chunk = chunk;
    return t;
}

std::unique_ptr<Sealer> context_sealer(const KeyOptions &o, size_t chunk)
{
    if (token_key(o))
        return token_sealer(*o.key_uri, "--key", token_options(o, chunk));
    return file_sealer(context_key(o));
}

Key context_key(const KeyOptions &o)
{
    if (token_key(o))
        throw UsageError{"--key: this command needs the key itself, not a key in a token"};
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
    app.add_option("--module-px", o.module_px, "svg and png: pixels per module, 1 to 64 (default 8)")->type_name("N");
    app.add_option("--quiet-zone", o.quiet_zone, "svg and png: the light border in modules, 0 to 32 (default 4)")
        ->type_name("N");
}

} // namespace talven_cli
