// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Options that several commands share: where the context key comes from, and
// where and how a generated code goes.
#pragma once

#include <optional>
#include <string>

#include "keys.h"

namespace CLI {
class App;
}

namespace talven_cli {

struct KeyOptions {
    std::optional<std::string> key_file; // --key-file FILE, "-": standard input
    bool default_key = false;            // --default-key
};
void setup(CLI::App &app, KeyOptions &o);

// The context key: exactly one of --key-file and --default-key.
Key context_key(const KeyOptions &o);

struct OutputOptions {
    KeyOptions key;
    std::optional<std::string> format; // text, qr, svg, png
    std::optional<std::string> output; // "-": standard output
    bool json = false;
};
void setup(CLI::App &app, OutputOptions &o);

} // namespace talven_cli
