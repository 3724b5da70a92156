// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "sheet_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dialect.h"
#include "errors.h"
#include "qr_render.h"
#include "request.h"

namespace talven_core {

namespace {

// "AxB" as two positive numbers.
bool parse_pair(const std::string &text, double &a, double &b)
{
    // Splits at the first x, so "50x30" gives a = 50 and b = 30. An empty side is refused here,
    // and a second x ends up in the right half, where the character check refuses it. On false, a
    // may already have been written, so callers must not use the values.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 == text.size())
        return false;
    // The character check comes first because strtod alone would also take signs, exponents,
    // leading blanks, "inf" and "nan". The end pointer then refuses what strtod reads in part:
    // "1.2.3" stops after 1.2.
    auto number = [](const std::string &s, double &v) {
        if (s.find_first_not_of("0123456789.") != std::string::npos)
            return false;
        char *end = nullptr;
        v = std::strtod(s.c_str(), &end);
        return end == s.c_str() + s.size() && v > 0 && v < 10000;
    };
    return number(text.substr(0, x), a) && number(text.substr(x + 1), b);
}

// The modules across the densest symbol a label can need, quiet zone
// included: every code has the same length, and the densest symbol of that
// length is the one in byte mode.
int symbol_modules(const SheetOptions &options)
{
    // A lower-case letter is not in QR's alphanumeric set, so 96 of them force byte mode. The
    // quiet zone lies on both sides: a quiet of 4 adds 8 modules.
    return qr_modules(std::string(96, 'a')).width + 2 * options.quiet;
}

// A stock's labels are where the sheet has them; its label must hold a
// readable symbol with its caption.
SheetLayout lay_out_stock(const SheetOptions &options)
{
    const LabelStock &s = *options.stock;
    const int modules = symbol_modules(options);
    const double min_side = modules * Sheet::kMinModuleMm;
    const double caption_mm = kCaptionBandPt / kPtPerMm;
    // The caption band is taken off the height before the square is fitted. The band is 8 x 1.25 =
    // 10 pt, about 3.53 mm, so a 63.5 x 38.1 label gets a side of min(63.5, 34.57) = 34.57 mm.
    const double side_mm = std::min(s.label_w, s.label_h - caption_mm);
    if (side_mm < min_side)
        throw UsageError{"--stock " + std::string(s.name) + ": a label of " + mm(s.label_w) + " x " +
                         mm(s.label_h) + " mm cannot hold a code, which needs " + mm(min_side) + " x " +
                         mm(min_side + caption_mm) + " mm (" + std::to_string(modules) +
                         " modules of at least 0.33 mm with the quiet zone, and its caption); "
                         "choose a stock with larger labels (--stock list)"};
    if (options.cut_marks && std::min(s.margin_left, s.margin_top) < 2)
        throw UsageError{"--cut-marks: the marks are drawn in the margins, and --stock " + std::string(s.name) +
                         " has margins of " + mm(s.margin_left) + " and " + mm(s.margin_top) + " mm"};
    // The page is a C string, so it is wrapped to compare characters and not pointers. Any value
    // other than "letter" is laid out as A4.
    const bool letter = std::string(s.page) == "letter";
    SheetLayout l;
    l.cols = s.cols;
    l.rows = s.rows;
    // Sizes stay in millimetres up to here and are turned into points once, on the way into the
    // result: 210 mm becomes about 595.3 pt.
    l.page_w = (letter ? 215.9 : 210) * kPtPerMm;
    l.page_h = (letter ? 279.4 : 297) * kPtPerMm;
    l.cell_w = s.label_w * kPtPerMm;
    l.cell_h = s.label_h * kPtPerMm;
    l.side = side_mm * kPtPerMm;
    l.gap = s.gap_x * kPtPerMm;
    l.gap_y = s.gap_y * kPtPerMm;
    l.margin = s.margin_left * kPtPerMm;
    l.margin_top = s.margin_top * kPtPerMm;
    return l;
}

} // namespace

std::string mm(double v)
{
    // Rounds to one decimal and then drops a trailing ".0": 62.5 stays "62.5", and 62.04 becomes
    // "62".
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", v);
    std::string t = s;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0)
        t.resize(t.size() - 2);
    return t;
}

std::string caption_points(std::string_view caption, std::vector<uint32_t> &out)
{
    // The returned text is the fault, and empty means success. After a fault, out still holds the
    // points read before it, so a caller must test the result first. An empty caption is no fault
    // and gives no points.
    out.clear();
    for (size_t i = 0; i < caption.size();) {
        uint32_t cp = 0;
        const size_t n = utf8_sequence(caption, i, &cp);
        // Both values of n end the loop: a length of 0 would leave i where it is, and SIZE_MAX
        // would break the addition below.
        if (n == 0 || n == SIZE_MAX)
            return "not valid UTF-8";
        // Refuses the controls below the space (tab and newline among them), DELETE, and the block
        // 0x80 to 0x9F.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
            return "holds a control character; a caption is one line of text";
        out.push_back(cp);
        i += n;
    }
    return {};
}

std::string utf8_of(uint32_t cp)
{
    // The shifts bind tighter than the bitwise or, so 0xE0 | cp >> 12 puts the top bits under the
    // lead byte's marker. U+20AC takes the three-byte branch and gives E2 82 AC.
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

SheetLayout lay_out(const SheetOptions &options)
{
    // With a stock, the page, grid, margins and gaps come from its table row, and the checks below
    // do not run.
    if (options.stock)
        return lay_out_stock(options);
    double page_w_mm, page_h_mm;
    if (options.page == "a4") {
        page_w_mm = 210;
        page_h_mm = 297;
    } else if (options.page == "letter") {
        page_w_mm = 215.9;
        page_h_mm = 279.4;
    } else {
        throw UsageError{"--page: expected a4 or letter, got " + shown(options.page)};
    }
    if (options.grid && options.label)
        throw UsageError{"--grid and --label: give one of them; the other follows from the page"};
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too. The
    // gap check below works the same way.
    if (!(options.margin_mm >= 0 && options.margin_mm < 100))
        throw UsageError{"--margin: expected 0 to 100 millimetres"};
    if (!(options.gap_mm >= 0 && options.gap_mm < 100))
        throw UsageError{"--gap: expected 0 to 100 millimetres"};
    if (options.cut_marks && options.margin_mm < 2)
        throw UsageError{"--cut-marks: the marks are drawn in the margins; give --margin 2 or more"};
    const double usable_w = page_w_mm - 2 * options.margin_mm, usable_h = page_h_mm - 2 * options.margin_mm;
    const double gap = options.gap_mm;

    // Every code has the same length; the densest symbol one can need is
    // that of the same length in byte mode.
    const int modules = symbol_modules(options);
    const double min_side = modules * Sheet::kMinModuleMm;
    const double caption_mm = kCaptionBandPt / kPtPerMm;

    std::string what;
    double cell_w_mm, cell_h_mm;
    int cols, rows;
    if (options.label) {
        what = "--label " + *options.label;
        if (!parse_pair(*options.label, cell_w_mm, cell_h_mm))
            throw UsageError{"--label: expected WIDTHxHEIGHT in millimetres (such as 50x30), got " +
                             shown(*options.label)};
        // n labels need n cells and n - 1 gaps, so adding one gap to the usable width makes it a
        // plain division: 190 mm with 50 mm labels and no gap gives 3.8, so 3 columns. The 1e-9
        // keeps an exact fit from losing a label when the division lands just under a whole
        // number.
        cols = static_cast<int>(std::floor((usable_w + gap) / (cell_w_mm + gap) + 1e-9));
        rows = static_cast<int>(std::floor((usable_h + gap) / (cell_h_mm + gap) + 1e-9));
    } else {
        const std::string grid = options.grid.value_or("4x6");
        what = options.grid ? "--grid " + grid : "the default grid 4x6";
        double c, r;
        // parse_pair accepts fractions, so whole numbers are checked here. It has already refused
        // zero, so cols and rows are at least 1 and the divisions below are sound.
        if (!parse_pair(grid, c, r) || c != std::floor(c) || r != std::floor(r) || c > 1000 || r > 1000)
            throw UsageError{"--grid: expected COLSxROWS (such as 3x8), got " + shown(grid)};
        cols = static_cast<int>(c);
        rows = static_cast<int>(r);
        // The inverse of the --label sum: the cells share what the gaps leave. For 190 mm, 4
        // columns and gaps of 2 mm, that is (190 - 6) / 4 = 46 mm. Gaps wider than the page make
        // this negative, which the side check below refuses.
        cell_w_mm = (usable_w - (cols - 1) * gap) / cols;
        cell_h_mm = (usable_h - (rows - 1) * gap) / rows;
    }
    const double side_mm = std::min(cell_w_mm, cell_h_mm - caption_mm);
    if (cols < 1 || rows < 1 || side_mm < min_side) {
        // Worked out for the message alone: how many of the smallest usable labels the same page,
        // margins and gaps would hold.
        const int fit_cols = static_cast<int>(std::floor((usable_w + gap) / (min_side + gap)));
        const int fit_rows = static_cast<int>(std::floor((usable_h + gap) / (min_side + caption_mm + gap)));
        std::string fits = fit_cols < 1 || fit_rows < 1
                               ? "nothing fits"
                               : "at most " + std::to_string(fit_cols) + "x" + std::to_string(fit_rows) +
                                     " labels of " + mm(min_side) + " x " + mm(min_side + caption_mm) + " mm fit";
        throw UsageError{what + ": a label of " + mm(cell_w_mm) + " x " + mm(cell_h_mm) +
                         " mm cannot hold a code, which needs " + mm(min_side) + " x " + mm(min_side + caption_mm) +
                         " mm (" + std::to_string(modules) + " modules of at least 0.33 mm with the quiet zone, " +
                         "and its caption); on " + options.page + " with " +
                         mm(options.margin_mm) + " mm margins and " + mm(gap) + " mm gaps " + fits};
    }
    SheetLayout l;
    l.cols = cols;
    l.rows = rows;
    l.page_w = page_w_mm * kPtPerMm;
    l.page_h = page_h_mm * kPtPerMm;
    l.cell_w = cell_w_mm * kPtPerMm;
    l.cell_h = cell_h_mm * kPtPerMm;
    l.side = side_mm * kPtPerMm;
    l.gap = l.gap_y = gap * kPtPerMm;
    l.margin = l.margin_top = options.margin_mm * kPtPerMm;
    return l;
}

} // namespace talven_core
