// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The generators: each lays out its record (qr_gen_*.cpp), then seals it and
// writes its text.
#include <mbedtls/platform_util.h>

#include "qr_frame.h"

extern "C" {

int qr_GenId4(const qr_ctx *ctx, uint32_t id, char *out)
{
    qr_code rec;
    return talven::sealed_text(ctx, talven::layout::id4(id, rec), rec, out);
}

int qr_GenId7(const qr_ctx *ctx, uint64_t id, char *out)
{
    qr_code rec;
    return talven::sealed_text(ctx, talven::layout::id7(id, rec), rec, out);
}

int qr_GenLightConf(const qr_ctx *ctx, uint8_t mode, uint16_t value, uint8_t level, char *out)
{
    qr_code rec;
    return talven::sealed_text(ctx, talven::layout::light(mode, value, level, rec), rec, out);
}

int qr_GenSetAesKey(const qr_ctx *ctx, const uint8_t *new_key, char *out)
{
    qr_code rec;
    const int status = talven::sealed_text(ctx, talven::layout::setkey(new_key, rec), rec, out);
    // The plain record holds the key in clear.
    mbedtls_platform_zeroize(&rec, sizeof rec);
    return status;
}

int qr_GenAccess(const qr_ctx *ctx, uint32_t ident, qr_useracc *user, char *out)
{
    qr_code rec;
    return talven::sealed_text(ctx, talven::layout::access(ident, user, talven::current_formats(), rec), rec,
                               out);
}

} // extern "C"
