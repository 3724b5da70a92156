// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Key-change code: its record, carrying a key of the caller's.
#include <cstring>

#include "qr_layout.h"

int talven::layout::setkey(const std::uint8_t *new_key, qr_code &rec)
{
    // ident = QR_FILL_KEY, len 16, data 0-15 = the carried key
    constexpr std::uint8_t key_len = 16;
    header(rec, QR_FILL_KEY, QR_TYPE_SETKEY, key_len);
    std::memcpy(rec.data, new_key, key_len);
    return QR_OK;
}
