// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Reads a batch: CSV with a header row (RFC 4180, through libcsv) or JSON Lines
// (through nlohmann json's event parser), one row at a time, and turns a row
// into the fields of a request. The input is read as a stream of lines and
// nothing is kept between rows, so a batch needs memory for one row (at most
// the line limit) whatever its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secret.h"
#include "dialect.h"
#include "row_format.h"

namespace talven_core {

class Columns; // the columns a row was read under (columns.h)

enum class CellType : uint8_t {
    Absent, // a JSON key the row does not have, or null
    String, // every CSV cell; a JSON string
    Number, // a JSON number, as its text
    Json,   // true or false, as its text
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
    const SecretBytes *text; // may hold a clear new_key
    // The names and meaning of its columns, once a ColumnTracker has given
    // them (the reader does not); what keeps the row keeps its columns too
    // (Columns::shared_from_this).
    const Columns *columns = nullptr;

    Cell cell(size_t column) const
    {
        return column < cells->size() ? (*cells)[column] : Cell{0, 0, CellType::Absent};
    }
    std::string_view text_of(const Cell &c) const { return text->view().substr(c.offset, c.size); }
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
    // The same, with what was read of it: a CSV row's cells, a line's text.
    virtual void bad_row(const Row &row, const std::string &reason) { bad_line(row.line, reason); }
    virtual void bad_text(uint32_t line, const std::string &reason, std::string_view) { bad_line(line, reason); }
};

// The lines of an input, from memory or from a descriptor, read in blocks. A
// line longer than the limit is not kept: it is reported as too long and the
// rest of it skipped. Wipes what it held when it dies (rows may carry keys).
class LineReader {
public:
    static constexpr size_t kDefaultLimit = size_t{1} << 20;

    explicit LineReader(std::string_view data, size_t limit = kDefaultLimit);
    // Errors name `name` ("INPUT"). With a `copy_to` descriptor, every byte read
    // is also written there (to read a pipe twice).
    LineReader(int fd, std::string name, size_t limit = kDefaultLimit, int copy_to = -1);
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line with its '\n' (the last one may have none); false at the
    // end. A line above the limit comes back empty with `too_long` set.
    bool next(std::string_view &line, bool &too_long);
    // Bytes of the input read before the reader was made (a look at a pipe's
    // first byte), handed back ahead of the rest; before the first next().
    void put_back(std::string_view head);
    size_t limit() const { return limit_; }

private:
    bool fill(); // false at the end of the input

    std::string_view memory_;
    bool from_memory_;
    int fd_ = -1, copy_to_ = -1;
    std::string name_;
    size_t limit_;
    SecretBytes buffer_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

// Reads the rows of `in` (the text of a file that `source` names in
// messages), calling the visitor for every row in order. `columns` receives
// the column names: the header of a CSV file, or the keys of JSON Lines in the
// order they first appear. Reading the same data again with the same
// `columns` gives the same column numbers. A line, cell or row above the
// reader's limit, like any row that cannot be read, goes to bad_line. A fault
// that stops reading (malformed quoting, a bad header, input that is not
// UTF-8) throws UsageError as "source:line: reason".
// CSV cells are separated by `delimiter`, or by what the header line shows
// (see detect_dialect); `dialect`, when given, receives the dialect before
// the visitor's header() is called.
void read_csv(LineReader &in, const std::string &source, std::vector<std::string> &columns, RowVisitor &visitor,
              std::optional<char> delimiter = std::nullopt, Dialect *dialect = nullptr);
void read_jsonl(LineReader &in, const std::string &source, std::vector<std::string> &columns,
                RowVisitor &visitor);
// The same, of text in memory.
void read_csv(std::string_view data, const std::string &source, std::vector<std::string> &columns,
              RowVisitor &visitor, std::optional<char> delimiter = std::nullopt);
void read_jsonl(std::string_view data, const std::string &source, std::vector<std::string> &columns,
                RowVisitor &visitor);

} // namespace talven_core
