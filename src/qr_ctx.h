// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: the definition behind the public opaque qr_ctx.
#pragma once

#include "mbedtls_compat.h"

#include "talven.h"

// A context is the AES module's context record, wrapped so that the public type
// stays opaque. It is never copied byte for byte: the AES record points into
// itself.
struct qr_ctx {
    mbedtls_aes_context aes;
};

namespace talven {

// The AES record that `ctx` holds, for calls that the AES module declares with
// a mutable context although they only read it.
inline mbedtls_aes_context *aes_of(const qr_ctx *ctx)
{
    return const_cast<mbedtls_aes_context *>(&ctx->aes);
}

// Wipes the whole key schedule that `ctx` holds, whatever its size and
// direction. Called before a context is keyed again: the module writes only the
// round keys that the new key size needs, so a 128-bit schedule written over a
// 256-bit one would leave the old key's last round keys behind (and the old key
// can be computed back from them).
inline void wipe_schedule(qr_ctx *ctx)
{
    mbedtls_platform_zeroize(&ctx->aes, sizeof ctx->aes);
}

} // namespace talven
