// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: the frame that every generator shares, over the record layouts.
#pragma once

#include "hex_text.h"
#include "qr_layout.h"
#include "qr_seal.h"
#include "talven.h"

namespace talven {

// Seal `plain` under `ctx` into a local buffer and, only if that succeeded,
// write its 96-character text into `out`: what qr_code_encypt and
// qr_code_to_hex do, without the calls through the exported symbols.
// Returns QR_OK or QR_ERR_CRYPT; on QR_ERR_CRYPT `out` is untouched.
inline int seal_to_text(const qr_ctx *ctx, const qr_code &plain, char *out)
{
    qr_code sealed;
    if (seal(ctx, &plain, &sealed) != 0)
        return QR_ERR_CRYPT;
    hex::write(reinterpret_cast<const unsigned char *>(&sealed), out);
    return QR_OK;
}

// The generator frame: a layout's status, or the sealed text of its record.
inline int sealed_text(const qr_ctx *ctx, int layout_status, const qr_code &plain, char *out)
{
    if (layout_status != QR_OK)
        return layout_status;
    return seal_to_text(ctx, plain, out);
}

// The scan formats as the library's configuration holds them at this call.
inline layout::Formats current_formats()
{
    return {DATETIMEFORMAT, TIMEFORMAT};
}

} // namespace talven
