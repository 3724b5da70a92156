// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Light configuration code: its record.
#include "qr_layout.h"

int talven::layout::light(std::uint8_t mode, std::uint16_t value, std::uint8_t level, qr_code &rec)
{
    if (mode == 3) {
        if (value < 100 || value > 500)
            return QR_ERR_PARAM;
    } else if (mode != 1 && mode != 2) {
        return QR_ERR_PARAM;
    }
    if (level > 2)
        return QR_ERR_PARAM;

    // ident = QR_FILL_LIGHT, len 0, data 0 = mode, 1 = level, 2-3 = value (mode 3 only)
    header(rec, QR_FILL_LIGHT, QR_TYPE_LIGHT, 0);
    rec.data[0] = mode;
    rec.data[1] = level;
    if (mode == 3)
        store_le16(rec.data + 2, value);
    return QR_OK;
}
