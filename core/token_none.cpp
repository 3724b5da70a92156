// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// A companion built without p11-kit: every token URI is refused.
#include "token.h"

#include "errors.h"

namespace talven_core {

namespace {

// Throws on either platform, so callers that return a value need no return statement after it. The
// option name leads the message, as in "NAME: keys in PKCS#11 tokens...".
[[noreturn]] void refuse(const std::string &option)
{
#ifdef _WIN32
    throw UsageError{option + ": keys in PKCS#11 tokens are not available on Windows; give a key file"};
#else
    throw UsageError{option + ": this talven was built without PKCS#11 token support (it needs libp11-kit-dev)"};
#endif
}

} // namespace

bool tokens_supported() { return false; }

std::unique_ptr<Sealer> token_sealer(const std::string &, const std::string &option, const TokenOptions &)
{
    refuse(option);
}

std::unique_ptr<BlockDecrypter> token_decrypter(const std::string &, const std::string &option,
                                                const TokenOptions &)
{
    refuse(option);
}

// The key bytes and label are left unnamed because the call throws without reading them, so null
// is fine for either.
void create_token_key(const std::string &, const std::string &option, const TokenOptions &, const uint8_t *,
                      const std::string *)
{
    refuse(option);
}

bool destroy_token_key(const std::string &, const std::string &, const TokenOptions &,
                       const std::string *) noexcept
{
    // Calling refuse() here would end the program, since an exception cannot leave a noexcept
    // function; false already means "not gone".
    return false;
}

} // namespace talven_core
