// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Printable label sheets: codes laid out as QR symbols on PDF pages, each with
// a caption under it, through cairo's PDF surface. The
// only part of the companion that draws a PDF; the rest reaches it through
// this header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sheet_stock.h"

namespace talven_core {

class Sink;

struct SheetOptions {
    std::string page = "a4";           // a4 or letter
    std::optional<std::string> grid;   // COLSxROWS
    std::optional<std::string> label;  // WIDTHxHEIGHT in millimetres
    std::optional<LabelStock> stock;   // instead of the four above and the margin and gap
    double margin_mm = 10;             // around the page
    double gap_mm = 2;                 // between labels
    bool cut_marks = false;            // marks in the margins along every cut
    std::string font_file;             // a TrueType font to embed; empty: DejaVu Sans
    int quiet = 4;                     // the symbol's quiet zone, in modules
};

class Sheet {
public:
    // The smallest module printed, in millimetres.
    static constexpr double kMinModuleMm = 0.33;

    // Lays the page out; a layout that cannot hold a readable symbol with its
    // caption is refused with a UsageError that says what fits.
    explicit Sheet(const SheetOptions &options);
    ~Sheet();
    Sheet(const Sheet &) = delete;
    Sheet &operator=(const Sheet &) = delete;

    // Empty when the caption can be printed; otherwise why not.
    std::string caption_fault(std::string_view caption) const;
    // The next label: the code's symbol with the caption under it.
    void add(std::string_view code, std::string_view caption);
    // Writes the document: the pages made so far wait in a temporary file
    // (memory does not grow with them) and are copied to `out`. Once only.
    void save(Sink &out);

    size_t labels() const;
    int columns() const;
    int rows() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talven_core
