// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: sealing, shared by qr_code_encypt and the generator frame so that
// a generator seals without a call through the exported symbol.
#pragma once

#include "qr_ctx.h"

namespace talven {

// AES-128-CBC over the 48 bytes at `in` into `out`, from a fresh zero IV (the
// chaining value left in it is discarded, so sealing is deterministic).
// Returns the AES module's result unchanged.
inline int seal(const qr_ctx *ctx, const qr_code *in, qr_code *out)
{
    unsigned char iv[16] = {};
    return mbedtls_aes_crypt_cbc(aes_of(ctx), MBEDTLS_AES_ENCRYPT, QR_CODE_LEN, iv,
                                 reinterpret_cast<const unsigned char *>(in),
                                 reinterpret_cast<unsigned char *>(out));
}

} // namespace talven
