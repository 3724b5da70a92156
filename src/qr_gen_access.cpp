// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Access code: its record, and the conversion of a user access record into the
// config access record that the record carries.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qr_layout.h"

namespace talven::layout {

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

// Terminates the field in its last byte, scans it with `format` and, on
// exactly six values, stores the qr_datetime: day, month, year (16-bit), then
// the qr_time.
bool convert_datetime(char (&field)[20], const char *format, unsigned char *out)
{
    field[sizeof field - 1] = '\0';
    unsigned year, month, day, hour, minute, second;
    if (std::sscanf(field, format, &year, &month, &day, &hour, &minute, &second) != 6)
        return false;
    out[0] = low8(day);
    out[1] = low8(month);
    store_le16(out + 2, static_cast<std::uint16_t>(year));
    store_time(out + 4, hour, minute, second);
    return true;
}

// As above for a time of day, with three values.
bool convert_time(char (&field)[9], const char *format, unsigned char *out)
{
    field[sizeof field - 1] = '\0';
    unsigned hour, minute, second;
    if (std::sscanf(field, format, &hour, &minute, &second) != 3)
        return false;
    store_time(out, hour, minute, second);
    return true;
}

} // namespace

int configacc(qr_useracc *user, qr_configacc *config, Formats formats)
{
    if (user == nullptr || config == nullptr)
        return QR_ERR_PARAM;
    // Every config byte is stored through this view, multi-byte fields
    // little-endian; a field's bytes are written only once it has scanned.
    auto *out = reinterpret_cast<unsigned char *>(config);
    if (!convert_datetime(user->datetime1, formats.datetime, out + offsetof(qr_configacc, datetime1))
        || !convert_datetime(user->datetime2, formats.datetime, out + offsetof(qr_configacc, datetime2))
        || !convert_time(user->time1, formats.time, out + offsetof(qr_configacc, time1))
        || !convert_time(user->time2, formats.time, out + offsetof(qr_configacc, time2)))
        return QR_ERR_PARAM;
    store_le16(out + offsetof(qr_configacc, value1), user->value1);
    store_le16(out + offsetof(qr_configacc, value2), user->value2);
    store_le16(out + offsetof(qr_configacc, value3), user->value3);
    store_le16(out + offsetof(qr_configacc, value4), user->value4);
    store_le16(out + offsetof(qr_configacc, reserved), 0);
    return QR_OK;
}

int access(std::uint32_t ident, qr_useracc *user, Formats formats, qr_code &rec)
{
    // ident = the caller's word, len 0, data 0-33 = the config access record, 34-37 zero
    // A later field may fail to scan after an earlier one was stored, and a
    // failure leaves `rec` as it was: the record is filled aside and copied
    // out on success (the scans take far longer than the copy's wait on them).
    qr_code filled;
    header(filled, ident, QR_TYPE_ACCESS, 0);
    // data sits at record byte 10 of a 4-aligned record, so it suits the 2-aligned
    // config record; the conversion stores into it byte by byte.
    const int status = configacc(user, reinterpret_cast<qr_configacc *>(filled.data), formats);
    if (status != QR_OK)
        return status;
    rec = filled;
    return QR_OK;
}

} // namespace talven::layout
