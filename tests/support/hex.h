// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support: bytes as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace support {

// Bytes as uppercase hex digits, two per byte, nothing between them.
inline std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline std::string to_hex(const std::uint8_t *p, std::size_t n)
{
    return to_hex(std::span<const std::uint8_t>(p, n));
}

} // namespace support
