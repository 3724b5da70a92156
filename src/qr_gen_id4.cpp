// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// 4-byte identifier code.
#include "qr_frame.h"

extern "C" int qr_GenId4(const qr_ctx *ctx, uint32_t id, char *out)
{
    // ident = id, len 0, data all zero
    const qr_code rec = talven::make_record(id, QR_TYPE_ID4, 0);
    return talven::seal_to_text(ctx, rec, out);
}
