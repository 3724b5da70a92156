// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support: the keys that tests, fuzz targets and benchmarks share.
#pragma once

#include <array>
#include <cstdint>

namespace support {

using Key = std::array<std::uint8_t, 16>;

// The AES-128 key of the published examples (FIPS-197, SP 800-38A), and a ramp.
inline constexpr Key kSampleKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
inline constexpr Key kRampKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

} // namespace support
