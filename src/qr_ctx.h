// Internal: the definition behind the public opaque qr_ctx.
#pragma once

#include <mbedtls/aes.h>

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

} // namespace talven
