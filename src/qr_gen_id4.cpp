// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// 4-byte identifier code: its record.
#include "qr_layout.h"

int talven::layout::id4(std::uint32_t id, qr_code &rec)
{
    // ident = id, len 0, data all zero
    header(rec, id, QR_TYPE_ID4, 0);
    return QR_OK;
}
