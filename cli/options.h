// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Options that several commands share: where the context key comes from, and
// where and how a generated code goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "keys.h"
#include "sealer.h"
#include "token.h"

namespace CLI {
class App;
}

namespace talven_cli {

// The commands stand on the companion's core (core/): its names are theirs.
using namespace talven_core;

struct KeyOptions {
    std::optional<std::string> key_file; // --key-file FILE, "-": standard input
    bool default_key = false;            // --default-key
    std::optional<std::string> key_uri; // --key pkcs11:...: a key in a token
    std::optional<std::string> module;  // --pkcs11-module FILE
    bool verbose = false;               // --verbose: how a token key is used
};
void setup(CLI::App &app, KeyOptions &o);

// The context key: exactly one of --key-file and --default-key.
Key context_key(const KeyOptions &o);

// Whether the context key is in a token; checks that exactly one of
// --key-file, --key and --default-key was given.
bool token_key(const KeyOptions &o);
TokenOptions token_options(const KeyOptions &o, size_t chunk = 0);
// What makes the codes: the key file's (or default) key in memory, or the
// token key. `chunk`: see TokenOptions.
std::unique_ptr<Sealer> context_sealer(const KeyOptions &o, size_t chunk = 0);

struct OutputOptions {
    KeyOptions key;
    std::optional<std::string> format; // text, qr, svg, png
    std::optional<std::string> output; // "-": standard output
    bool json = false;
    std::optional<std::string> module_px, quiet_zone; // svg and png
};
void setup(CLI::App &app, OutputOptions &o);

} // namespace talven_cli
