// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What every PDF writer of a sheet shares: the page laid out from the
// options (refused with what fits), and the checks of a caption's text that
// do not depend on the font. Used by sheet*.cpp only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sheet.h"

namespace talven_core {

constexpr double kPtPerMm = 72.0 / 25.4;
constexpr double kCaptionPt = 8;    // the caption's size when it fits
constexpr double kMinCaptionPt = 4; // the smallest it shrinks to
constexpr double kCaptionBandPt = kCaptionPt * 1.25;
constexpr double kCutMarkMm = 5;

// The page in points, PDF's way up (y grows upwards from the bottom edge).
struct SheetLayout {
    double page_w = 0, page_h = 0;
    double cell_w = 0, cell_h = 0, side = 0;
    double gap = 0, margin = 0;        // across, and at the left
    double gap_y = 0, margin_top = 0; // down, and at the top
    int cols = 0, rows = 0;
};

// The layout of the options, or a UsageError that says what fits.
SheetLayout lay_out(const SheetOptions &options);

// Millimetres as a short number ("62", "62.5").
std::string mm(double v);

// The code points of a caption, or why it is not one line of text (invalid
// UTF-8, a control character).
std::string caption_points(std::string_view caption, std::vector<uint32_t> &out);

// One code point as UTF-8.
std::string utf8_of(uint32_t cp);

} // namespace talven_core
