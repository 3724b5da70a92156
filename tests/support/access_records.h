// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support: user access records built from texts, and the worked example.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "talven.h"

namespace acc {

using Config = std::array<std::uint8_t, sizeof(qr_configacc)>;

// Copies `text` into `field`. A shorter text gets a NUL and then '~' up to the
// field's end, so that bytes behind a terminator are not zero; a text as long
// as the field gets no NUL at all.
template <std::size_t N> void put(char (&field)[N], std::string_view text)
{
    std::memset(field, '~', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
    if (text.size() < N)
        field[text.size()] = '\0';
}

// Field 0-3: datetime1, datetime2, time1, time2.
inline void put_field(qr_useracc &u, int field, std::string_view text)
{
    switch (field) {
    case 0: put(u.datetime1, text); break;
    case 1: put(u.datetime2, text); break;
    case 2: put(u.time1, text); break;
    default: put(u.time2, text); break;
    }
}

// Where each field's config bytes start, and its last byte in the user record.
constexpr std::size_t kConfigAt[4] = {0, 8, 16, 20};
constexpr std::size_t kLastByte[4] = {19, 39, 48, 57};

inline qr_useracc worked_example()
{
    qr_useracc u;
    put(u.datetime1, "2024-03-01T08:00:00");
    put(u.datetime2, "2024-12-31T23:59:59");
    put(u.time1, "08:00:00");
    put(u.time2, "18:30:00");
    u.value1 = 1;
    u.value2 = 258;
    u.value3 = 0;
    u.value4 = 65535;
    return u;
}

// What worked_example() converts to.
constexpr Config kWorkedConfig = {
    0x01, 0x03, 0xE8, 0x07, 0x00, 0x00, 0x08, 0x00, // datetime1
    0x1F, 0x0C, 0xE8, 0x07, 0x3B, 0x3B, 0x17, 0x00, // datetime2
    0x00, 0x00, 0x08, 0x00,                         // time1
    0x00, 0x1E, 0x12, 0x00,                         // time2
    0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0xFF, 0xFF, // value1-4
    0x00, 0x00};                                    // reserved

} // namespace acc
