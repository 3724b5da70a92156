// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Rows as a batch writes them: the input's columns followed by the columns the
// batch adds ("code" in the output; "line" and "reason" in a rejects file), as
// CSV in a dialect or as JSON Lines.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "row_reader.h"
#include "dialect.h"

namespace talven_core {

class Columns;
class Sink;

// A value of a column the batch adds after the input's columns.
struct Added {
    std::string_view text;
    bool number = false; // JSON Lines: a number rather than a string
};

class RowWriter {
public:
    // The input's columns come with each row (Row::columns), and a rejects
    // file's own line and reason are left out of them (Columns::rejects_own).
    RowWriter(Format format, Dialect dialect, std::vector<std::string> added);
    ~RowWriter();
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    // The CSV dialect, when it is known only once the input's header is read.
    void set_dialect(Dialect dialect);
    // Carried CSV cells that a spreadsheet would take for a formula get a
    // leading apostrophe.
    void set_formula_guard(bool guard);
    // A new_key cell written as its key's fingerprint (a cell that holds no
    // key as "(not a key)"), and a line that is no row without its text.
    void set_key_fingerprints(bool on);

    // CSV: the byte order mark if the dialect has one, and the header row of
    // `columns`. JSON Lines: nothing.
    void header(Sink &out, const Columns &columns);
    // JSON Lines: the row's values in column order, strings as strings and
    // numbers and other JSON values as they were read. CSV: every cell the row
    // has when `every_cell`, else one per column. `new_key`, when not null,
    // replaces a new_key cell.
    void row(Sink &out, const Row &row, std::initializer_list<Added> added, bool every_cell = false,
             const std::string *new_key = nullptr);
    // JSON Lines: a line that was no row, as the added values and its text.
    void text(Sink &out, std::string_view text, std::initializer_list<Added> added);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talven_core
