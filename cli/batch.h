// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// batch: codes for every row of a CSV or JSON Lines file.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace talven_cli {

struct BatchOptions {
    std::string input; // "-": standard input
    KeyOptions key;
    std::optional<std::string> output;
    std::optional<std::string> input_format, output_format; // csv, jsonl
    bool keep_going = false;
    bool raw = false;
    std::optional<std::string> images;      // a directory
    std::optional<std::string> format;      // of the images: png, svg
    std::optional<std::string> name_column; // names each image
    size_t pkcs11_chunk = 256;              // rows per round of token calls
    std::optional<std::string> new_key_into; // a token: setkey rows draw new keys into it
    bool clear_keys = false;                // new_key cells in clear, not as fingerprints
    std::optional<std::string> max_cell;    // the longest line, cell or row
    bool csv_formula_guard = false;
    std::optional<std::string> module_px, quiet_zone; // the images' look
    // A PDF sheet of labels, and its layout.
    std::optional<std::string> sheet, page, grid, label, margin, gap, caption, font;
    bool cut_marks = false;
    // Spreadsheet dialects, and the rejected rows.
    std::optional<std::string> delimiter, output_dialect, rejects;
};
void setup(CLI::App &app, BatchOptions &o);
int run(const BatchOptions &o);

} // namespace talven_cli
