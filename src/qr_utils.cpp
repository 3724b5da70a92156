// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The text form of a record and the access-record conversion.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hex_text.h"
#include "le_store.h"
#include "talven.h"

namespace {

std::uint8_t low8(unsigned v)
{
    return static_cast<std::uint8_t>(v);
}

// qr_time: second, minute, hour, 0.
void store_time(unsigned char *out, unsigned hour, unsigned minute, unsigned second)
{
    out[0] = low8(second);
    out[1] = low8(minute);
    out[2] = low8(hour);
    out[3] = 0;
}

// Terminates the field in its last byte, scans it with the format that
// DATETIMEFORMAT points at now and, on exactly six values, stores the
// qr_datetime: day, month, year (16-bit), then the qr_time.
bool convert_datetime(char (&field)[20], unsigned char *out)
{
    field[sizeof field - 1] = '\0';
    unsigned year, month, day, hour, minute, second;
    if (std::sscanf(field, DATETIMEFORMAT, &year, &month, &day, &hour, &minute, &second) != 6)
        return false;
    out[0] = low8(day);
    out[1] = low8(month);
    talven::store_le16(out + 2, static_cast<std::uint16_t>(year));
    store_time(out + 4, hour, minute, second);
    return true;
}

// As above for a time of day, with TIMEFORMAT and three values.
bool convert_time(char (&field)[9], unsigned char *out)
{
    field[sizeof field - 1] = '\0';
    unsigned hour, minute, second;
    if (std::sscanf(field, TIMEFORMAT, &hour, &minute, &second) != 3)
        return false;
    store_time(out, hour, minute, second);
    return true;
}

} // namespace

extern "C" {

void qr_code_to_hex(const qr_code *in, char *out)
{
    talven::hex::write(reinterpret_cast<const unsigned char *>(in), out);
}

int qr_useracc_to_configacc(qr_useracc *user, qr_configacc *config)
{
    if (user == nullptr || config == nullptr)
        return QR_ERR_PARAM;
    // Every config byte is stored through this view, multi-byte fields
    // little-endian; a field's bytes are written only once it has scanned.
    auto *out = reinterpret_cast<unsigned char *>(config);
    if (!convert_datetime(user->datetime1, out + offsetof(qr_configacc, datetime1))
        || !convert_datetime(user->datetime2, out + offsetof(qr_configacc, datetime2))
        || !convert_time(user->time1, out + offsetof(qr_configacc, time1))
        || !convert_time(user->time2, out + offsetof(qr_configacc, time2)))
        return QR_ERR_PARAM;
    talven::store_le16(out + offsetof(qr_configacc, value1), user->value1);
    talven::store_le16(out + offsetof(qr_configacc, value2), user->value2);
    talven::store_le16(out + offsetof(qr_configacc, value3), user->value3);
    talven::store_le16(out + offsetof(qr_configacc, value4), user->value4);
    talven::store_le16(out + offsetof(qr_configacc, reserved), 0);
    return QR_OK;
}

} // extern "C"
