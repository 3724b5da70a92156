// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Key-change code carrying a key of the caller's.
#include <mbedtls/platform_util.h>

#include <cstring>

#include "qr_frame.h"

extern "C" int qr_GenSetAesKey(const qr_ctx *ctx, const uint8_t *new_key, char *out)
{
    // ident = QR_FILL_KEY, len 16, data 0-15 = the carried key
    constexpr std::uint8_t key_len = 16;
    qr_code rec = talven::make_record(QR_FILL_KEY, QR_TYPE_SETKEY, key_len);
    std::memcpy(rec.data, new_key, key_len);
    const int status = talven::seal_to_text(ctx, rec, out);
    // The plain record holds the key in clear.
    mbedtls_platform_zeroize(&rec, sizeof rec);
    return status;
}
