// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "rotation.h"

#include "errors.h"
#include "keys.h"
#include "request.h"

namespace talven_core {

void rotate_into_token(Sealer &sealer, const std::string &new_uri, const std::string &option,
                       const TokenOptions &options, Request &r, char (&text)[QR_CODE_HEX_LEN],
                       std::string &fingerprint, const std::string *label)
{
    if (!is_token_uri(new_uri))
        throw UsageError{option + ": expected a PKCS#11 URI (pkcs11:...;object=...)"};
    r.kind = Kind::SetKey;
    random_key(r.new_key);
    create_token_key(new_uri, option, options, r.new_key.data(), label);
    try {
        fingerprint = key_fingerprint(r.new_key.data());
        sealer.code(r, text);
    } catch (...) {
        // No code carries the new key: nobody could use the object.
        destroy_token_key(new_uri, option, options, label);
        throw;
    }
}

} // namespace talven_core
