// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// 7-byte identifier code: its record.
#include "qr_layout.h"

int talven::layout::id7(std::uint64_t id, qr_code &rec)
{
    // ident = bits 0-31, len 7, data 0-6 = bits 0-55 (bits 56-63 dropped)
    header(rec, static_cast<uint32_t>(id), QR_TYPE_ID7, 7);
    store_le32(rec.data, static_cast<uint32_t>(id));
    store_le16(rec.data + 4, static_cast<uint16_t>(id >> 32));
    rec.data[6] = static_cast<uint8_t>(id >> 48);
    return QR_OK;
}
