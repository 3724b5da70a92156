// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The device decoder: a code's text to checked fields, against the least a
// device must do without it: the same text parsed to bytes and decrypted by
// one raw 48-byte mbed TLS CBC call. Both use one AES context keyed for
// decryption.
#include <mbedtls/aes.h>

#include <cstdlib>
#include <cstring>

#include "common.h"
#include "talven_device.h"

namespace {

mbedtls_aes_context *dec_ctx()
{
    static mbedtls_aes_context *const c = [] {
        static mbedtls_aes_context aes;
        mbedtls_aes_init(&aes);
        if (mbedtls_aes_setkey_dec(&aes, bench::kKey, 128) != 0)
            std::abort();
        return &aes;
    }();
    return c;
}

// The code of the 4-byte identifier 7 under bench::kKey.
const char *code_text()
{
    static char text[QR_CODE_HEX_LEN];
    static const bool made = qr_GenId4(bench::ctx(), 7, text) == QR_OK || (std::abort(), false);
    (void)made;
    return text;
}

// Hex digit values by character, 0x10 for a non-digit: the quickest plain
// parse, one load per character and no branch on the digits.
struct NibbleTable {
    unsigned char v[256];
    NibbleTable()
    {
        std::memset(v, 0x10, sizeof v);
        for (int c = 0; c < 10; ++c)
            v['0' + c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 6; ++c)
            v['A' + c] = v['a' + c] = static_cast<unsigned char>(10 + c);
    }
};
const NibbleTable kNibble;

// The reference: hex to bytes (refusing non-digits) and one CBC call.
int parse_and_decrypt(const char *text, unsigned char plain[QR_CODE_LEN])
{
    unsigned char sealed[QR_CODE_LEN];
    unsigned bad = 0;
    for (int i = 0; i < QR_CODE_LEN; ++i) {
        const unsigned hi = kNibble.v[static_cast<unsigned char>(text[2 * i])];
        const unsigned lo = kNibble.v[static_cast<unsigned char>(text[2 * i + 1])];
        bad |= hi | lo;
        sealed[i] = static_cast<unsigned char>(hi << 4 | (lo & 15));
    }
    if (bad & 0x10)
        return -1;
    unsigned char iv[16] = {};
    return mbedtls_aes_crypt_cbc(dec_ctx(), MBEDTLS_AES_DECRYPT, QR_CODE_LEN, iv, sealed, plain);
}

} // namespace

void suite::register_device()
{
    suite::add("ref/text+mbedtls_cbc48_decrypt", [](benchmark::State &state) {
        const char *text = code_text();
        unsigned char plain[QR_CODE_LEN];
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(parse_and_decrypt(text, plain));
            benchmark::DoNotOptimize(plain);
            benchmark::ClobberMemory();
        });
    });
    suite::add("talven_dev_decode", [](benchmark::State &state) {
        const char *text = code_text();
        talven_dev_code code;
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(talven_dev_decode(text, QR_CODE_HEX_LEN, talven_dev_mbedtls_block,
                                                       dec_ctx(), &code, nullptr));
            benchmark::DoNotOptimize(code);
            benchmark::ClobberMemory();
        });
    });
    suite::compare("talven_dev_decode", "ref/text+mbedtls_cbc48_decrypt", 1.30);
}
