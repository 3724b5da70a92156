// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// A sealer turns checked requests into codes under one key: a key file held
// in memory, or a key that stays in a token (token.h). The helpers that name
// and draw keys for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "secret.h"
#include "talven.h"

namespace talven_core {

struct Request; // request.h

// Makes codes under one key.
class Sealer {
public:
    virtual ~Sealer() = default;
    // The codes of `n` checked requests, 96 characters each, one after the
    // other in `texts`. Every plain record is wiped. Throws Failure.
    virtual void codes(Request *requests, size_t n, char *texts) = 0;
    void code(Request &r, char (&text)[QR_CODE_HEX_LEN]) { codes(&r, 1, text); }
    // How many requests codes() should get at once to run fastest.
    virtual size_t chunk() const { return 1; }
};

// A sealer over a key in memory: the library's generators.
std::unique_ptr<Sealer> file_sealer(const Key &key);

// Single-block AES-128 decryption under one key, as the device decoder calls
// it: pass BlockDecrypter::call and the object.
class BlockDecrypter {
public:
    virtual ~BlockDecrypter() = default;
    virtual bool block(const uint8_t in[16], uint8_t out[16]) = 0;
    static int call(void *self, const uint8_t in[16], uint8_t out[16])
    {
        return static_cast<BlockDecrypter *>(self)->block(in, out) ? 0 : -1;
    }
};

// The same over a key in memory (mbed TLS); the key schedule is wiped when it
// dies.
std::unique_ptr<BlockDecrypter> key_decrypter(const Key &key);

// Whether a --key value names a key in a token ("pkcs11:...").
bool is_token_uri(std::string_view text);

// Whether this build of the companion reaches tokens.
bool tokens_supported();

// 16 bytes from the operating system's random source.
void random_key(Key &key);

} // namespace talven_core
