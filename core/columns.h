// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Which column holds what: the kind and each request field of a list of
// column names, and the columns a batch row was read under, with what the
// batch finds in them (the request's columns, the column naming images, a
// caption's columns, a rejects file's own line and reason). Every row carries
// its set, and what keeps a row past its visit keeps a shared handle to the
// set (shared_from_this); a set never changes once made. JSON Lines adds a column at the
// first row that has it: that row and the ones after it come with a new set,
// made from the one before, each new column looked at once, and rows already
// read (waiting for a round of token calls) keep theirs.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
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

// What a front end looks for among the columns besides the request's fields,
// found as header names are (ignoring case and surrounding blanks).
struct ColumnWants {
    std::optional<std::string> image_name; // the column that names each row's image
    std::vector<std::string> others;       // any other (a caption's), by number
};

class Columns : public std::enable_shared_from_this<Columns> {
public:
    size_t size() const { return size_; }
    const std::string &name(size_t column) const { return (*names_)[column]; }
    // Which column holds the kind and each request field.
    const ColumnMap &map() const { return map_; }
    // The column that names each row's image (-1: none, or not asked for).
    int image_name() const { return image_name_; }
    // ColumnWants::others[i]'s column (-1: none yet).
    int other(size_t i) const { return others_[i]; }
    // Neither the kind nor a request field: a cell the batch only carries.
    bool carried(size_t column) const { return column < carried_.size() && carried_[column]; }
    // A rejects file's own "line" and "reason" (both there): a rejects file
    // fed back replaces them with its own, and the output never carries them.
    bool rejects_own(size_t column) const
    {
        return line_ >= 0 && reason_ >= 0 && (column == static_cast<size_t>(line_) || column == static_cast<size_t>(reason_));
    }

private:
    friend class ColumnTracker;
    Columns() = default;

    // The names of every set since the last header, appended to only: a set
    // reads the first size_ of them.
    std::shared_ptr<const std::deque<std::string>> names_;
    size_t size_ = 0;
    ColumnMap map_{};
    int image_name_ = -1;
    std::vector<int> others_;
    std::vector<bool> carried_;
    int line_ = -1, reason_ = -1;
};
using ColumnsHandle = std::shared_ptr<const Columns>;

// Follows the list of names that a reader fills (a CSV header, the keys of
// JSON Lines as they appear) and makes a set whenever it has grown.
class ColumnTracker {
public:
    ColumnTracker(const std::vector<std::string> &names, ColumnWants wants = {});
    // The set of the names as they stand.
    const ColumnsHandle &now();
    // A new header replaces the names: the next set starts afresh.
    void restart() { restart_ = true; }

private:
    const std::vector<std::string> &names_;
    ColumnWants wants_;
    std::shared_ptr<std::deque<std::string>> store_;
    ColumnsHandle current_;
    bool restart_ = true;
};

// Hands every row on with the set it was read under (Row::columns); a header
// starts a new one.
class RowsWithColumns : public RowVisitor {
public:
    RowsWithColumns(RowVisitor &inner, ColumnTracker &tracker) : inner_(inner), tracker_(tracker) {}
    void header(const std::vector<std::string> &names) override
    {
        tracker_.restart();
        inner_.header(names);
    }
    void row(const Row &row) override { inner_.row(with_columns(row)); }
    void bad_line(uint32_t line, const std::string &reason) override { inner_.bad_line(line, reason); }
    void bad_row(const Row &row, const std::string &reason) override { inner_.bad_row(with_columns(row), reason); }
    void bad_text(uint32_t line, const std::string &reason, std::string_view text) override
    {
        inner_.bad_text(line, reason, text);
    }

private:
    Row with_columns(const Row &row)
    {
        Row r = row;
        r.columns = tracker_.now().get();
        return r;
    }
    RowVisitor &inner_;
    ColumnTracker &tracker_;
};

} // namespace talven_core
