// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Key-change code carrying the default key.
#include "talven.h"

extern "C" int qr_GenSetDefaultAesKey(const qr_ctx *ctx, char *out)
{
    // qr_default_key as it is at this call
    return qr_GenSetAesKey(ctx, qr_default_key, out);
}
