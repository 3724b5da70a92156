// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Context creation and release.
#include <cstdlib>

#include "aes_ready.h"
#include "qr_ctx.h"

namespace {

qr_ctx *new_keyed_ctx(const uint8_t *key)
{
    auto *ctx = static_cast<qr_ctx *>(std::malloc(sizeof(qr_ctx)));
    if (ctx == nullptr)
        return nullptr;
    mbedtls_aes_init(&ctx->aes);
    talven::aes_ready();
    // A 128-bit key size is always accepted, so the result carries no news.
    (void)mbedtls_aes_setkey_enc(&ctx->aes, key, 128);
    return ctx;
}

} // namespace

extern "C" {

qr_ctx *qr_new_ctx(const uint8_t *key)
{
    return new_keyed_ctx(key);
}

qr_ctx *qr_new_default_ctx(void)
{
    return new_keyed_ctx(qr_default_key);
}

void qr_delete_ctx(qr_ctx *ctx)
{
    if (ctx == nullptr)
        return;
    mbedtls_aes_free(&ctx->aes); // wipes the key schedule
    std::free(ctx);
}

} // extern "C"
