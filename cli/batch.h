// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// batch: codes for every row of a CSV or JSON Lines file. The options are
// checked where they are declared; plan() (batch_plan.h) turns them into what
// the batch does, and run() carries the plan out in one reading of the input
// or in two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "row_format.h"

namespace talven_cli {

enum class ImageFormat { Png, Svg };

// --sheet FILE.pdf and its layout.
struct SheetGroup {
    std::optional<std::string> file;
    std::string page = "a4"; // a4 or letter
    std::optional<std::string> grid, label;
    std::optional<double> margin, gap; // millimetres, 0 to 100
    std::optional<std::string> caption, font;
    std::optional<std::string> stock; // a name from the stock table
    bool cut_marks = false;
};
// The layout options need --sheet; --grid and --label exclude each other.
void setup(CLI::App &app, SheetGroup &o);

// The CSV dialects: the input's delimiter, the output's dialect.
struct DialectGroup {
    std::optional<char> delimiter;
    std::optional<std::string> output_dialect; // checked; applied over the input's dialect
};
void setup(CLI::App &app, DialectGroup &o);

struct BatchOptions {
    std::string input; // "-": standard input
    KeyOptions key;
    std::optional<std::string> output;
    std::optional<Format> input_format, output_format;
    bool keep_going = false;
    bool raw = false;
    std::optional<std::string> images;      // a directory
    ImageFormat format = ImageFormat::Png;  // of the images
    std::optional<std::string> name_column; // names each image
    bool replace_images = false;            // over files of the same names
    size_t pkcs11_chunk = 256;              // rows per round of token calls
    std::optional<std::string> new_key_into; // a token: setkey rows draw new keys into it
    bool clear_keys = false;                // new_key cells in clear, not as fingerprints
    std::optional<size_t> max_cell;         // the longest line, cell or row (unset: the reader's limit)
    bool csv_formula_guard = false;
    ImageOptions image; // the images' look
    SheetGroup sheet;
    DialectGroup dialect;
    std::optional<std::string> rejects;
    bool check = false; // every check, the rejects file and the summary; no key, nothing else written
    bool quiet = false; // no warnings (the summary still counts them)
    std::optional<std::string> manifest; // FILE.json, written last
    std::optional<std::string> rows; // N, N-M, N- or -M: checked
};
void setup(CLI::App &app, BatchOptions &o);

int run(const BatchOptions &o);

} // namespace talven_cli
