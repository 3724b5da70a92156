// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// A row's request: which column holds the kind and each request field, and
// the request that a row's cells make, checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "request.h"
#include "row_reader.h"

namespace talven_core {

// Which column holds the kind and each request field (-1: none).
struct ColumnMap {
    int kind;
    int field[kFieldCount];
    // The fields that have a column, and their columns.
    unsigned present;
    Field present_field[kFieldCount];
    size_t present_column[kFieldCount];
};
ColumnMap map_columns(const std::vector<std::string> &columns);
// Adds columns[from...] to a map of the columns before them: JSON Lines adds
// columns row by row, and each is looked at once.
void map_new_columns(ColumnMap &map, const std::vector<std::string> &columns, size_t from);
// The column whose name is `name` when case and surrounding blanks are
// ignored (-1: none).
int column_of(const std::vector<std::string> &columns, std::string_view name);
// Two columns whose names mean the same column `name`: "columns 'kind' and
// 'Kind' both mean 'kind'"; empty when there are none.
std::string same_column_twice(const std::vector<std::string> &columns, std::string_view name);
// The request of one row, checked. With `new_key_names` the new_key cell of a
// setkey row names a key object to create (1 to 64 printable characters), and
// the request carries no key yet. On failure `column` names the column and
// `reason` says what is wrong.
bool row_request(const Row &row, const ColumnMap &map, bool raw, Request &request, std::string &column,
                 std::string &reason, bool new_key_names = false);

// The request of a row that row_request found good, its cells read again
// (a batch's second reading): the same request, its fields not checked again.
void good_row_request(const Row &row, const ColumnMap &map, Request &request, bool new_key_names = false);

} // namespace talven_core
