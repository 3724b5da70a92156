// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Light configuration code.
#include "qr_frame.h"

extern "C" int qr_GenLightConf(const qr_ctx *ctx, uint8_t mode, uint16_t value, uint8_t level,
                               char *out)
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
    qr_code rec = talven::make_record(QR_FILL_LIGHT, QR_TYPE_LIGHT, 0);
    rec.data[0] = mode;
    rec.data[1] = level;
    if (mode == 3)
        talven::store_le16(rec.data + 2, value);
    return talven::seal_to_text(ctx, rec, out);
}
