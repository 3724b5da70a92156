// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The two formats a batch is read or written in, for headers that name them
// without reading rows.
#pragma once

namespace talven_core {

enum class Format { Csv, Jsonl };

} // namespace talven_core
