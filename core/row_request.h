// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// A row's request: the request that a row's cells make, checked, and the
// same read again without its checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "request.h"
#include "row_reader.h"

namespace talven_core {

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
