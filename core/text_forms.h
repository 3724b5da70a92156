// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The short text forms that the front ends share: bytes as hex digits, and
// the device decoder's times as the rows write them. Nothing here is for
// secrets (a key's text is made by keys.h, a record's by inspect, in types
// that wipe themselves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "talven_device.h"

namespace talven_core {

// Two hex digits a byte, lower case (hashes, fingerprints) or upper case
// (codes and records, as the library writes them).
enum class HexCase { Lower, Upper };
std::string hex_text(const uint8_t *bytes, size_t size, HexCase letters = HexCase::Lower);

// hh:mm:ss and YYYY-MM-DDThh:mm:ss.
std::string time_text(const talven_dev_time &t);
std::string datetime_text(const talven_dev_datetime &d);

} // namespace talven_core
