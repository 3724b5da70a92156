// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What a batch does, as a plain value that plan() makes of the options without
// touching a file: the checks that involve more than one option's value are
// made there, and run() (batch.h) carries it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io.h"
#include "options.h"
#include "qr_render.h"
#include "row_reader.h"
#include "sheet.h"

namespace talven_cli {

struct BatchOptions; // batch.h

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

} // namespace talven_cli
