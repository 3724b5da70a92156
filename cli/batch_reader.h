// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Reads a batch: CSV with a header row (RFC 4180, through libcsv) or JSON Lines
// (through nlohmann json), one row at a time, and turns a row into the fields
// of a request. Nothing is kept between rows: a batch is read once to check
// every row and once more to write, in constant memory besides the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"

namespace talven_cli {

// The two formats a batch is read or written in.
enum class Format { Csv, Jsonl };

enum class CellType : uint8_t {
    Absent, // a JSON key the row does not have, or null
    String, // every CSV cell; a JSON string
    Number, // a JSON number, as its text
    Json,   // any other JSON value, as its text
};

struct Cell {
    uint32_t offset; // into the row's text
    uint32_t size;
    CellType type;
};

// One row: its cells by column number. Valid during the visit only.
struct Row {
    uint32_t line; // where the row starts; a CSV header is line 1
    const std::vector<Cell> *cells;
    const std::string *text;

    Cell cell(size_t column) const
    {
        return column < cells->size() ? (*cells)[column] : Cell{0, 0, CellType::Absent};
    }
    std::string_view text_of(const Cell &c) const { return std::string_view(text->data() + c.offset, c.size); }
    std::string_view text_of(size_t column) const { return text_of(cell(column)); }
};

class RowVisitor {
public:
    virtual ~RowVisitor() = default;
    // CSV: after the header row, before the first row.
    virtual void header(const std::vector<std::string> &) {}
    virtual void row(const Row &row) = 0;
    // A row or line that cannot be read as a row at all.
    virtual void bad_line(uint32_t line, const std::string &reason) = 0;
};

// Reads `data` (the text of a file that `source` names in messages), calling
// the visitor for every row in order. `columns` receives the column names: the
// header of a CSV file, or the keys of JSON Lines in the order they first
// appear. Reading the same data again with the same `columns` gives the same
// column numbers. A fault that stops reading (malformed quoting, a bad header)
// throws UsageError as "source:line: reason".
void read_csv(std::string_view data, const std::string &source, std::vector<std::string> &columns,
              RowVisitor &visitor);
void read_jsonl(std::string_view data, const std::string &source, std::vector<std::string> &columns,
                RowVisitor &visitor);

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
int column_of(const std::vector<std::string> &columns, std::string_view name);

// The request of one row, checked. On failure `column` names the column and
// `reason` says what is wrong.
bool row_request(const Row &row, const ColumnMap &map, bool raw, Request &request, std::string &column,
                 std::string &reason);

} // namespace talven_cli
