// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: the frame that every generator shares.
#pragma once

#include <cstdint>

#include "hex_text.h"
#include "le_store.h"
#include "qr_seal.h"
#include "talven.h"

namespace talven {

// A zeroed record with the common header filled in: "PRSQ", the identifier
// word (little-endian), the type and the length byte.
inline qr_code make_record(std::uint32_t ident, std::uint8_t type, std::uint8_t len)
{
    qr_code rec{};
    rec.magic[0] = 'P';
    rec.magic[1] = 'R';
    rec.magic[2] = 'S';
    rec.magic[3] = 'Q';
    store_le32(reinterpret_cast<std::uint8_t *>(&rec.ident), ident);
    rec.type = type;
    rec.len = len;
    return rec;
}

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

} // namespace talven
