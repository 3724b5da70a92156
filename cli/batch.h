// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// batch: codes for every row of a CSV or JSON Lines file. The options are
// checked where they are declared; plan() turns them into what the batch does
// (a plain value, made without touching a file), and run() carries the plan
// out in one reading of the input or in two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io.h"
#include "options.h"
#include "row_reader.h"
#include "sheet.h"

namespace talven_cli {

enum class ImageFormat { Png, Svg };

// The format that a file's extension (lower case, no dot) names: csv, tsv and
// txt are CSV, jsonl and ndjson JSON Lines.
bool format_of_extension(const std::string &ext, Format &f);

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
    size_t max_cell = LineReader::kDefaultLimit; // the longest line, cell or row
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

// --rows: the lines of the input whose rows a batch handles, counted as the
// rejects file's line column counts them (a CSV header is line 1).
struct RowRange {
    uint32_t first = 1, last = UINT32_MAX;
    bool holds(uint32_t line) const { return line >= first && line <= last; }
};

// A caption: a column's name, or a template of literal text and {column}
// names, with {{ and }} for the braces themselves.
struct CaptionPart {
    std::string text;
    bool column = false; // text names a column
};

// What a batch does. Nothing is read or written to make it; the checks that
// involve more than one option's value are made here.
struct BatchPlan {
    enum class Reading {
        One, // checked and written together: the output shows nothing until committed
        Two, // checked first, written on a second reading (images, or output that is no file)
    };
    std::string input;  // "-": standard input
    std::string source; // the input's name in messages
    std::string head;   // what was read of a pipe to tell its format
    Format in_format = Format::Csv, out_format = Format::Csv;
    std::string output; // "-": standard output
    Secrecy output_secrecy = Secrecy::Public;
    Reading reading = Reading::One;
    size_t max_cell = LineReader::kDefaultLimit;
    std::optional<char> delimiter;
    bool tsv_output = false;                   // an output named .tsv is tab-separated
    std::optional<std::string> output_dialect; // over the input's
    KeyOptions key;
    size_t chunk = 0; // rows per round of token calls (0: a key in memory)
    bool keep_going = false, raw = false, clear_keys = false, formula_guard = false;
    std::optional<std::string> images; // the directory
    std::string image_format = "png";
    bool replace_images = false;
    ImageLook look;
    std::optional<std::string> name_column, new_key_into, rejects;
    std::optional<std::string> sheet; // the PDF
    SheetOptions layout;
    std::vector<CaptionPart> caption; // empty: the row's line
    std::optional<std::string> caption_text, rows_text; // as given, for the manifest
    std::optional<RowRange> rows;
    bool check = false, quiet = false;
    std::optional<std::string> manifest;
};
BatchPlan plan(const BatchOptions &o);

int run(const BatchOptions &o);

} // namespace talven_cli
