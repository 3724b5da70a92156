// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Label stock by name: the common A4 and Letter sheets of ready-cut labels,
// each with its page, grid, label size, margins and gaps. One table; the
// names describe the stock (page-COLSxROWS-WIDTHxHEIGHT in millimetres).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talven_core {

struct LabelStock {
    const char *name;
    const char *page;             // a4 or letter
    int cols, rows;
    double label_w, label_h;      // millimetres
    double margin_left, margin_top;
    double gap_x, gap_y;          // between labels across and down
};

// Every stock, in the order `--stock list` shows them.
const std::vector<LabelStock> &label_stocks();

// The stock of that name, or nullptr.
const LabelStock *find_stock(std::string_view name);

// The table as text: one stock a line, under a header.
std::string stock_table();

} // namespace talven_core
