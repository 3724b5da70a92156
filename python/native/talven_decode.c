// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * talven_decode.c - the device decoder as the Python package loads it.
 *
 * The shared object carries talven_device.c unchanged, with a block function
 * over the library's own aes_crypt_ecb, so the package decodes with the very
 * rules that firmware compiles. The cipher is a qr_ctx holding a decryption
 * key schedule (aes_setkey_dec).
 */
#include "talven.h"
#include "talven_device.h"

#if defined(__GNUC__) || defined(__clang__)
#define TALVEN_DECODE_API __attribute__((visibility("default")))
#else
#define TALVEN_DECODE_API
#endif

static int block_over_library(void *cipher, const uint8_t in[16], uint8_t out[16])
{
    return aes_crypt_ecb((const qr_ctx *)cipher, QR_AES_DECRYPT, in, out);
}

/* Rules 1-11 through talven_dev_decode, then rule 12 for access codes: a
 * decoded code always holds real calendar moments. */
TALVEN_DECODE_API int talven_py_decode(const qr_ctx *ctx, const char *text, size_t text_len,
                                       talven_dev_code *code, uint8_t key[16])
{
    int reason = talven_dev_decode(text, text_len, block_over_library, (void *)ctx, code, key);
    if (reason == TALVEN_DEV_OK)
        reason = talven_dev_check_calendar(code);
    return reason;
}

/* The package checks its mirror of talven_dev_code against these. */
TALVEN_DECODE_API size_t talven_py_code_size(void) { return sizeof(talven_dev_code); }
