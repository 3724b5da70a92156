// Reads a batch: CSV with a header row (RFC 4180, through libcsv) or JSON Lines
// (through nlohmann json), into one table of text cells, and turns a row into
// the fields of a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"

namespace talven_cli {

enum class CellType : uint8_t {
    Absent, // a JSON key the row does not have, or null
    String, // every CSV cell; a JSON string
    Number, // a JSON number, as its text
    Json,   // any other JSON value, as its text
};

struct Cell {
    size_t offset; // into Table::arena
    uint32_t size;
    CellType type;
};

// A row or line that could not be read at all.
struct BadLine {
    uint32_t line;
    std::string reason;
};

struct Table {
    std::vector<std::string> columns;
    std::string arena;            // the text of every cell
    std::vector<Cell> cells;      // row by row
    std::vector<size_t> row_begin; // first cell of each row, one more entry at the end
    std::vector<uint32_t> row_line; // line where each row starts (the header is line 1)
    std::vector<BadLine> bad_lines;

    size_t rows() const { return row_line.size(); }
    // Absent when the row has fewer cells.
    Cell cell(size_t row, size_t column) const
    {
        const size_t i = row_begin[row] + column;
        return i < row_begin[row + 1] ? cells[i] : Cell{0, 0, CellType::Absent};
    }
    std::string_view text(const Cell &c) const { return std::string_view(arena).substr(c.offset, c.size); }
    // -1 when there is no such column.
    int column(std::string_view name) const;
};

// Fill `table` from the text of a file; `source` names it in messages. A fault
// that stops reading (malformed quoting, a bad header) throws UsageError as
// "source:line: reason"; a row that cannot be read lands in bad_lines.
void read_csv(std::string_view data, const std::string &source, Table &table);
void read_jsonl(std::string_view data, const std::string &source, Table &table);

// Which column holds the kind and each request field (-1: none).
struct ColumnMap {
    int kind;
    int field[kFieldCount];
};
ColumnMap map_columns(const Table &table);

// The request of one row, checked. On failure `problem.reason` is set and
// `column` names the column it concerns.
bool row_request(const Table &table, const ColumnMap &map, size_t row, bool raw, Request &request,
                 std::string &column, std::string &reason);

} // namespace talven_cli
