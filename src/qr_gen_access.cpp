// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Access code.
#include "qr_frame.h"

extern "C" int qr_GenAccess(const qr_ctx *ctx, uint32_t ident, qr_useracc *user, char *out)
{
    // ident = the caller's word, len 0, data 0-33 = the config access record, 34-37 zero
    qr_code rec = talven::make_record(ident, QR_TYPE_ACCESS, 0);
    // data sits at record byte 10 of a 4-aligned record, so it suits the 2-aligned
    // config record; the conversion stores into it byte by byte.
    const int status = qr_useracc_to_configacc(user, reinterpret_cast<qr_configacc *>(rec.data));
    if (status != QR_OK)
        return status;
    return talven::seal_to_text(ctx, rec, out);
}
