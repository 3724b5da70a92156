// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The options that name the context key of a command (--key-file,
// --default-key, --key pkcs11:...) and what they give: a sealer, a block
// decrypter for inspect, and the rotation of a key inside a token.
#pragma once

#include <memory>
#include <string>

#include "sealer.h"
#include "token.h"

namespace CLI {
class App;
}

namespace talven_cli {

struct KeyOptions {
    std::string key_file;
    bool default_key = false;
    std::string key_uri;       // --key pkcs11:...
    std::string module;        // --pkcs11-module
    bool verbose = false;

    // Adds the options to a command.
    void setup(CLI::App &command);
    // The command that was given, once parsed.
    void parsed(CLI::App &command) { command_ = &command; }

    // Whether --key names a token key; checks that exactly one key was named.
    bool token() const;
    // Whether the key is read from standard input.
    bool reads_standard_input() const { return !token() && !default_key && key_file == "-"; }

    TokenOptions token_options(size_t chunk = 0) const;
    std::unique_ptr<Sealer> sealer(size_t chunk = 0) const;
    std::unique_ptr<BlockDecrypter> decrypter() const;

private:
    CLI::App *command_ = nullptr;
    bool given(const char *option) const;
};

// A key change into a token: draws a new key, stores it in the token that
// `new_uri` names as a non-extractable object, then makes the key-change code
// carrying it with `sealer`, and wipes it. The new key is never written
// anywhere else; `fingerprint` receives its fingerprint.
void rotate_into_token(Sealer &sealer, const std::string &new_uri, const std::string &option,
                       const TokenOptions &options, Request &request, char (&text)[QR_CODE_HEX_LEN],
                       std::string &fingerprint);

} // namespace talven_cli
