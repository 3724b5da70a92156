// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Re-keying and sealing.
#include "aes_ready.h"
#include "qr_ctx.h"
#include "qr_seal.h"

extern "C" {

int qr_set_ctx_key(qr_ctx *ctx, const uint8_t *key)
{
    talven::aes_ready();
    talven::wipe_schedule(ctx); // nothing of the old key outlives the new one
    return mbedtls_aes_setkey_enc(&ctx->aes, key, 128);
}

int qr_code_encypt(const qr_ctx *ctx, const qr_code *in, qr_code *out)
{
    return talven::seal(ctx, in, out);
}

} // extern "C"
