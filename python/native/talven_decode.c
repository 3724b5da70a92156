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

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define TALVEN_DECODE_API __attribute__((visibility("default")))
#else
#define TALVEN_DECODE_API
#endif

/* The block function (a talven_dev_block_fn): exported so that a caller may
 * also drive talven_dev_decode itself, as the benchmark does. */
TALVEN_DECODE_API int talven_py_block(void *cipher, const uint8_t in[16], uint8_t out[16]);

TALVEN_DECODE_API int talven_py_block(void *cipher, const uint8_t in[16], uint8_t out[16])
{
    return aes_crypt_ecb((const qr_ctx *)cipher, QR_AES_DECRYPT, in, out);
}

/* What one decode writes: the result, and the carried key of a key change. */
typedef struct talven_py_out {
    talven_dev_code code;
    uint8_t key[16];
} talven_py_out;

/* Rules 1-11 through talven_dev_decode, then rule 12 for access codes: a
 * decoded code always holds real calendar moments. text_len is an int, as
 * the package passes it; a negative one counts as 0. */
TALVEN_DECODE_API int talven_py_decode(const qr_ctx *ctx, const char *text, int text_len,
                                       talven_py_out *out)
{
    const size_t len = text_len > 0 ? (size_t)text_len : 0;
    talven_dev_reason reason =
        talven_dev_decode(text, len, talven_py_block, (void *)ctx, &out->code, out->key);
    if (reason == TALVEN_DEV_OK)
        reason = talven_dev_check_calendar(&out->code);
    return (int)reason; /* the package reads an int: the same size and value */
}

/* The package checks its mirrors of the two structures against these. */
TALVEN_DECODE_API size_t talven_py_code_size(void) { return sizeof(talven_dev_code); }
TALVEN_DECODE_API size_t talven_py_out_size(void) { return sizeof(talven_py_out); }
TALVEN_DECODE_API size_t talven_py_out_key_offset(void) { return offsetof(talven_py_out, key); }
