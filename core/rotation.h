// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// A key change whose new key goes straight into a token: no key on disk.
#pragma once

#include <string>
#include <utility>

#include "sealer.h"
#include "token.h"

namespace talven_core {

// Draws a new key, stores it in the token that `new_uri` names as a
// non-extractable object, then makes the key-change code that carries it with
// `sealer`; the key dies with `request`. The new key is never written anywhere else;
// `fingerprint` receives its fingerprint. The key goes into the token first:
// a code carrying a key that nobody holds would lock the devices out. When
// no code is made, the object made for it is removed again.
void rotate_into_token(Sealer &sealer, const std::string &new_uri, const std::string &option,
                       const TokenOptions &options, Request &request, char (&text)[QR_CODE_HEX_LEN],
                       std::string &fingerprint, const std::string *label = nullptr);

// The object that a rotation made, removed again when this goes before keep()
// is called: a run that fails to write its code leaves no key behind that no
// code carries. An empty `uri`: nothing was made.
class MadeKey {
public:
    MadeKey(std::string uri, std::string option, TokenOptions options)
        : uri_(std::move(uri)), option_(std::move(option)), options_(std::move(options))
    {
    }
    ~MadeKey()
    {
        if (!uri_.empty())
            destroy_token_key(uri_, option_, options_);
    }
    MadeKey(const MadeKey &) = delete;
    MadeKey &operator=(const MadeKey &) = delete;
    void keep() { uri_.clear(); }

private:
    std::string uri_, option_;
    TokenOptions options_;
};

} // namespace talven_core
