// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: little-endian stores, byte by byte, right on any host.
#pragma once

#include <cstdint>

namespace talven {

inline void store_le16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_le32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace talven
