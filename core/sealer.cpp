// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "sealer.h"

#include <mbedtls/aes.h>

#include "code.h"

#include "errors.h"
#include "keys.h"
#include "platform.h"

namespace talven_core {

namespace {

// Seals requests one by one through make_code, all under the one context that the constructor
// builds from the key.
class FileSealer : public Sealer {
public:
    explicit FileSealer(const Key &key) : ctx_(key) {}
    void codes(Request *requests, size_t n, char *texts) override
    {
        for (size_t i = 0; i < n; ++i) {
            // The 96 characters of request i as the array make_code takes: i = 2 starts at offset
            // 192, so texts needs room for n * 96.
            char(&text)[QR_CODE_HEX_LEN] = *reinterpret_cast<char(*)[QR_CODE_HEX_LEN]>(texts + i * QR_CODE_HEX_LEN);
            const int status = make_code(ctx_.get(), requests[i], text);
            // The first failure ends the loop: earlier codes are already in texts, later requests
            // are not reached.
            if (status != QR_OK)
                throw Failure{status == QR_ERR_CRYPT ? "sealing failed"
                                                     : "the library refused the arguments (status " +
                                                           std::to_string(status) + ")"};
        }
    }

private:
    Context ctx_;
};

class KeyDecrypter : public BlockDecrypter {
public:
    explicit KeyDecrypter(const Key &key)
    {
        mbedtls_aes_init(&aes_);
        // The key length is in bits: 128 for the 16 bytes of a Key.
        if (mbedtls_aes_setkey_dec(&aes_, key.data(), 128) != 0) {
            // A constructor that throws never runs its destructor, so the context is freed here.
            mbedtls_aes_free(&aes_);
            throw Failure{"cannot set up the decryption key"};
        }
    }
    ~KeyDecrypter() override { mbedtls_aes_free(&aes_); } // zeroes the schedule
    KeyDecrypter(const KeyDecrypter &) = delete;
    KeyDecrypter &operator=(const KeyDecrypter &) = delete;
    bool block(const uint8_t in[16], uint8_t out[16]) override
    {
        // The library's 0 for success becomes true, which BlockDecrypter::call turns back into 0.
        return mbedtls_aes_crypt_ecb(&aes_, MBEDTLS_AES_DECRYPT, in, out) == 0;
    }

private:
    mbedtls_aes_context aes_;
};

} // namespace

std::unique_ptr<BlockDecrypter> key_decrypter(const Key &key) { return std::make_unique<KeyDecrypter>(key); }

std::unique_ptr<Sealer> file_sealer(const Key &key) { return std::make_unique<FileSealer>(key); }

// The match is case-sensitive; substr stops at the end, so text shorter than seven characters is
// simply unequal.
bool is_token_uri(std::string_view text) { return text.substr(0, 7) == "pkcs11:"; }

void random_key(Key &key) { platform::random_bytes(key.data(), key.size()); }

} // namespace talven_core
