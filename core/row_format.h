// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The two formats a batch is read or written in, and the file names that
// name them, for headers that name a format without reading rows.
#pragma once

#include <string_view>

namespace talven_core {

enum class Format { Csv, Jsonl };

// The format that a file's extension (lower case, no dot) names: csv, tsv and
// txt are CSV, jsonl and ndjson JSON Lines.
inline bool format_of_extension(std::string_view ext, Format &f)
{
    if (ext == "csv" || ext == "tsv" || ext == "txt") {
        f = Format::Csv;
        return true;
    }
    if (ext == "jsonl" || ext == "ndjson") {
        f = Format::Jsonl;
        return true;
    }
    return false;
}

} // namespace talven_core
