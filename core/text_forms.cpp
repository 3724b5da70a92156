// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "text_forms.h"

#include <cstdio>

namespace talven_core {

std::string hex_text(const uint8_t *bytes, size_t size, HexCase letters)
{
    // The high half of a byte comes first: 0xA7 gives "a7", or "A7" in upper case. A size of 0
    // gives an empty string.
    const char *digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string time_text(const talven_dev_time &t)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second);
    return b;
}

std::string datetime_text(const talven_dev_datetime &d)
{
    // The date part ends in the T, so the time is simply appended: 2026-01-05T09:03:07.
    char b[16];
    std::snprintf(b, sizeof b, "%04u-%02u-%02uT", d.year, d.month, d.day);
    return b + time_text(d.time);
}

} // namespace talven_core
