// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: the plain records of every kind of code. Each function checks its
// arguments and fills a plain 48-byte record, and nothing else: no key, no
// sealing, no text. The generators of the library seal what these fill; the
// companion reaches the same layouts to seal records elsewhere (in a token).
// Every function returns QR_OK, or QR_ERR_PARAM and leaves `rec` as it was.
#pragma once

#include <cstdint>
#include <cstring>

#include "le_store.h"
#include "talven.h"

namespace talven::layout {

// Zeroes `rec` and fills in the common header: "PRSQ", the identifier word
// (little-endian), the type and the length byte. Every field is stored straight
// into the caller's record: sealing reads it right after, and a record built
// elsewhere and copied in would be read back across its own fresh stores.
inline void header(qr_code &rec, std::uint32_t ident, std::uint8_t type, std::uint8_t len)
{
    std::memset(&rec, 0, sizeof rec);
    rec.magic[0] = 'P';
    rec.magic[1] = 'R';
    rec.magic[2] = 'S';
    rec.magic[3] = 'Q';
    store_le32(reinterpret_cast<std::uint8_t *>(&rec.ident), ident);
    rec.type = type;
    rec.len = len;
}

int id4(std::uint32_t id, qr_code &rec);
int id7(std::uint64_t id, qr_code &rec);
int light(std::uint8_t mode, std::uint16_t value, std::uint8_t level, qr_code &rec);
// The record holds `new_key` in clear: its owner wipes it once sealed.
int setkey(const std::uint8_t *new_key, qr_code &rec);

// The scan formats of the access conversion: the library passes the values of
// its DATETIMEFORMAT and TIMEFORMAT as they are at the call.
struct Formats {
    const char *datetime;
    const char *time;
};

// qr_useracc_to_configacc under `formats`: terminates each text field in its
// last byte, scans it, and writes `config` only once every field scanned.
int configacc(qr_useracc *user, qr_configacc *config, Formats formats);
int access(std::uint32_t ident, qr_useracc *user, Formats formats, qr_code &rec);

} // namespace talven::layout
