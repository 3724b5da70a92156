// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "sheet_stock.h"

#include <cstdio>

namespace talven_core {

namespace {

// Millimetres to the inch. The Letter rows are written in inches and multiplied by this, so the
// table holds millimetres throughout.
constexpr double kInch = 25.4;

} // namespace

// The table is built on the first call and lives until the program ends, so pointers into it stay
// good. In a row the widths, gaps and two left margins add up to the page: for a4-2x4, 2 x 99.1 +
// 2.5 + 2 x 4.65 = 210 mm. A new row can be checked the same way.
const std::vector<LabelStock> &label_stocks()
{
    // Measured from the sheets: A4 stock in millimetres, Letter stock in
    // inches (its names round them to a tenth of a millimetre).
    static const std::vector<LabelStock> table = {
        {"a4-2x4-99.1x67.7", "a4", 2, 4, 99.1, 67.7, 4.65, 13.1, 2.5, 0},
        {"a4-2x7-99.1x38.1", "a4", 2, 7, 99.1, 38.1, 4.65, 15.15, 2.5, 0},
        {"a4-3x7-63.5x38.1", "a4", 3, 7, 63.5, 38.1, 7.25, 15.15, 2.5, 0},
        {"a4-3x8-70x37", "a4", 3, 8, 70, 37, 0, 0.5, 0, 0},
        {"a4-4x10-48.5x25.4", "a4", 4, 10, 48.5, 25.4, 8, 21.5, 0, 0},
        {"a4-5x13-38.1x21.2", "a4", 5, 13, 38.1, 21.2, 4.75, 10.7, 2.5, 0},
        {"letter-2x3-101.6x84.7", "letter", 2, 3, 4 * kInch, 3.3333 * kInch, 0.15625 * kInch, 0.5 * kInch,
         0.1875 * kInch, 0},
        {"letter-2x5-101.6x50.8", "letter", 2, 5, 4 * kInch, 2 * kInch, 0.15625 * kInch, 0.5 * kInch,
         0.1875 * kInch, 0},
        {"letter-2x10-101.6x25.4", "letter", 2, 10, 4 * kInch, 1 * kInch, 0.15625 * kInch, 0.5 * kInch,
         0.1875 * kInch, 0},
        {"letter-3x10-66.7x25.4", "letter", 3, 10, 2.625 * kInch, 1 * kInch, 0.1875 * kInch, 0.5 * kInch,
         0.125 * kInch, 0},
        {"letter-4x20-44.5x12.7", "letter", 4, 20, 1.75 * kInch, 0.5 * kInch, 0.3 * kInch, 0.5 * kInch,
         0.3 * kInch, 0},
    };
    return table;
}

const LabelStock *find_stock(std::string_view name)
{
    // The string_view compares characters with the C string, so the match is exact, case included.
    for (const LabelStock &s : label_stocks())
        if (name == s.name)
            return &s;
    return nullptr;
}

std::string stock_table()
{
    // The header and the rows share one set of column widths; change them together or the columns
    // drift apart.
    char line[160];
    std::snprintf(line, sizeof line, "%-24s %-7s %-6s %-14s %-12s %s\n", "name", "page", "grid", "label (mm)",
                  "margins (mm)", "gaps (mm)");
    std::string text = line;
    for (const LabelStock &s : label_stocks()) {
        // Pairs are made into text first, so that each can be padded as one column. For letter-2x3
        // they read "101.6 x 84.7", "4.0, 12.7" and "4.8, 0.0", the inches already turned into
        // millimetres.
        char grid[16], label[32], margins[32], gaps[32];
        std::snprintf(grid, sizeof grid, "%dx%d", s.cols, s.rows);
        std::snprintf(label, sizeof label, "%.1f x %.1f", s.label_w, s.label_h);
        std::snprintf(margins, sizeof margins, "%.1f, %.1f", s.margin_left, s.margin_top);
        std::snprintf(gaps, sizeof gaps, "%.1f, %.1f", s.gap_x, s.gap_y);
        std::snprintf(line, sizeof line, "%-24s %-7s %-6s %-14s %-12s %s\n", s.name, s.page, grid, label, margins,
                      gaps);
        text += line;
    }
    text += "margins: left and top; gaps: across and down\n";
    return text;
}

} // namespace talven_core
