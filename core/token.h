// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Keys that stay in a PKCS#11 token, named by "pkcs11:" URIs (RFC 7512, parsed
// and their modules loaded by p11-kit): sealing codes, decrypting single
// blocks for inspect, and making new keys inside the token. A build without
// p11-kit has the same calls, refusing every URI.
//
// `option` names the option that gave the URI, for messages. Every fault (a
// URI that cannot be used, a module that does not load, no such token or
// object, a wrong PIN, a key that is not AES-128 or may not do what is asked)
// throws UsageError with one line; a key that the token lets out draws a
// warning on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sealer.h"

namespace talven_core {

// How a token is reached beyond its URI.
struct TokenOptions {
    std::string module; // --pkcs11-module: the module when the URI names none
    bool verbose = false;
    // Records sealed per round of calls where the token offers CKM_AES_ECB on
    // the key; 0 seals one code per call (CKM_AES_CBC where offered).
    size_t chunk = 0;
};

// A sealer over the key object that `uri` names (allowed to encrypt). It
// seals with CKM_AES_CBC from a zero IV where the token offers it for the
// key, else with CKM_AES_ECB and the chaining done here; with a chunk, in
// rounds of three ECB calls per chunk wherever ECB is offered. The choice is
// made once and reported when verbose.
std::unique_ptr<Sealer> token_sealer(const std::string &uri, const std::string &option,
                                     const TokenOptions &options);

// Single-block decryption in the token, for the device decoder (the key must
// be allowed to decrypt): CKM_AES_ECB, or CKM_AES_CBC from a zero IV where
// the token refuses ECB.
std::unique_ptr<BlockDecrypter> token_decrypter(const std::string &uri, const std::string &option,
                                                const TokenOptions &options);

// Creates a new AES-128 key object in the token that `uri` names, labelled and
// identified as the URI's object= and id= say: on the token, private,
// sensitive, never extractable, allowed to encrypt and decrypt. `value` null:
// the token generates the key; else it stores those 16 bytes. An object with that label or id in the token is refused.
// `label`, when given, names the object instead of the URI's object=.
void create_token_key(const std::string &uri, const std::string &option, const TokenOptions &options,
                      const uint8_t *value, const std::string *label = nullptr);

// Removes a key object that create_token_key made with the same `uri` and
// `label`, when a run that made it fails before its codes are kept. False
// when it is not gone: the token refused or could not be reached, or the
// label no longer names exactly one secret key. Never throws.
bool destroy_token_key(const std::string &uri, const std::string &option, const TokenOptions &options,
                       const std::string *label = nullptr) noexcept;

} // namespace talven_core
