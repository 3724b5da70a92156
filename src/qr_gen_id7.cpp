// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// 7-byte identifier code.
#include "qr_frame.h"

extern "C" int qr_GenId7(const qr_ctx *ctx, uint64_t id, char *out)
{
    // ident = bits 0-31, len 7, data 0-6 = bits 0-55 (bits 56-63 dropped)
    qr_code rec = talven::make_record(static_cast<uint32_t>(id), QR_TYPE_ID7, 7);
    talven::store_le32(rec.data, static_cast<uint32_t>(id));
    talven::store_le16(rec.data + 4, static_cast<uint16_t>(id >> 32));
    rec.data[6] = static_cast<uint8_t>(id >> 48);
    return talven::seal_to_text(ctx, rec, out);
}
