// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "key_options.h"

#include <CLI/CLI.hpp>

#include <cstring>

#include "common.h"

namespace talven_cli {

// Declares a command's key options and turns the parsed result into a sealer or a block decrypter.
// The options write into this object's fields, so it must stay in place until parsing is done, and
// the command must outlive it because given() asks it for counts. sealer() and decrypter() both go
// through token(), which refuses a wrong combination before a key is read. rotate_into_token
// stands apart and works on a sealer made earlier.
void KeyOptions::setup(CLI::App &c)
{
    command_ = &c;
    c.add_option("-k,--key-file", key_file, "the context key: 32 hex digits in FILE ('-': standard input)")
        ->type_name("FILE");
    c.add_flag("--default-key", default_key, "use this build's default key as the context key");
    c.add_option("--key", key_uri,
                 "the context key in a PKCS#11 token: pkcs11:token=...;object=...[;pin-source=FILE]")
        ->type_name("URI");
    c.add_option("--pkcs11-module", module, "the PKCS#11 module when the URI names none")->type_name("FILE");
    c.add_flag("-v,--verbose", verbose, "report how a token key is used");
}

// Counts uses rather than looking at the value, so an option given with an empty text still
// counts. False while no command is set.
bool KeyOptions::given(const char *option) const
{
    return command_ != nullptr && command_->count(option) > 0;
}

bool KeyOptions::token() const
{
    // No key gives 0, and --key-file with --default-key gives 2; both are refused.
    const int named = (given("--key-file") ? 1 : 0) + (default_key ? 1 : 0) + (given("--key") ? 1 : 0);
    if (named != 1)
        throw UsageError{"--key-file FILE, --key pkcs11:... or --default-key: give exactly one of them"};
    if (given("--key") && !is_token_uri(key_uri))
        throw UsageError{"--key: expected a PKCS#11 URI (pkcs11:...); a key file goes to --key-file"};
    if (given("--pkcs11-module") && !given("--key"))
        throw UsageError{"--pkcs11-module: only with --key pkcs11:..."};
    return given("--key");
}

TokenOptions KeyOptions::token_options(size_t chunk) const
{
    TokenOptions o;
    o.module = module;
    o.verbose = verbose;
    o.chunk = chunk;
    return o;
}

std::unique_ptr<Sealer> KeyOptions::sealer(size_t chunk) const
{
    if (token())
        return token_sealer(key_uri, "--key", token_options(chunk));
    // A short-lived copy: it is wiped as soon as the sealer has been made from it.
    Key k;
    if (default_key)
        std::memcpy(k.data(), qr_default_key, k.size());
    else
        k = read_key_file(key_file, "--key-file");
    std::unique_ptr<Sealer> s = file_sealer(k);
    wipe(k.data(), k.size());
    return s;
}

std::unique_ptr<BlockDecrypter> KeyOptions::decrypter() const
{
    // Null tells the caller that the key is not in a token and has to be obtained another way.
    if (!token())
        return nullptr;
    return token_decrypter(key_uri, "--key", token_options());
}

void rotate_into_token(Sealer &sealer, const std::string &new_uri, const std::string &option,
                       const TokenOptions &options, Request &r, char (&text)[QR_CODE_HEX_LEN],
                       std::string &fingerprint)
{
    // Checked before a key is drawn, so a wrong URI changes nothing.
    if (!is_token_uri(new_uri))
        throw UsageError{option + ": expected a PKCS#11 URI (pkcs11:...;object=...)"};
    r.kind = Kind::SetKey;
    random_key(r.new_key);
    try {
        // The key goes into the token first: a code for a key that nobody
        // holds would lock the devices out.
        create_token_key(new_uri, option, options, r.new_key);
        // The fingerprint and the code both need the key bytes, so they come before the wipe.
        fingerprint = key_fingerprint(r.new_key);
        sealer.code(r, text);
    } catch (...) {
        // Rethrowing skips the wipe at the end, so the key is cleared here as well and does not
        // stay in the caller's request.
        wipe(r.new_key, sizeof r.new_key);
        throw;
    }
    wipe(r.new_key, sizeof r.new_key);
}

} // namespace talven_cli
