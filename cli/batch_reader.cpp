// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "batch_reader.h"

#include <csv.h>

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "common.h"
#include "dialect.h"

namespace talven_cli {

namespace {

// libcsv's parser states: the struct is public, its state values are those of
// the library's source (ROW_NOT_BEGUN, FIELD_NOT_BEGUN, FIELD_BEGUN,
// FIELD_MIGHT_HAVE_ENDED).
constexpr int kRowNotBegun = 0;
constexpr int kFieldMightHaveEnded = 3;

// A UTF-8 byte order mark left in place would become part of the first CSV column's name, and a
// first column named kind would not be found.
std::string_view strip_bom(std::string_view data)
{
    if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0)
        data.remove_prefix(3);
    return data;
}

std::string at(const std::string &source, uint32_t line) { return source + ":" + std::to_string(line) + ": "; }

// What the libcsv callbacks share with read_csv, which passes it to them as a void pointer. The
// reader moves line forward; field() and record_end() collect one record at a time and hand it to
// the visitor.
struct CsvState {
    std::vector<std::string> &columns;
    RowVisitor &visitor;
    const std::string &source;
    bool header_done = false;
    uint32_t line = 1;        // the line being fed
    uint32_t record_line = 1; // the line where the current record began
    uint32_t cell_line = 1;   // the line where the current cell began
    std::vector<Cell> cells;  // the current row
    std::string text;
    std::unordered_set<std::string> seen;
    std::exception_ptr error;

    // Until the header is done, fields are column names. After that, each cell is stored as an
    // offset and a length into one shared text: the fields ab and cde give the cells {0,2} and
    // {2,3} over the text abcde.
    void field(const char *data, size_t size)
    {
        if (!header_done) {
            std::string name(data, size);
            // Only exact repeats are caught here. Names that differ but share a column_key are
            // found by same_column_twice.
            if (!seen.insert(name).second)
                throw UsageError{at(source, record_line) + "column '" + name + "' appears twice in the header"};
            columns.push_back(std::move(name));
            return;
        }
        // Cell offsets and lengths are 32 bits wide, so a longer row would have its positions cut
        // short.
        if (text.size() + size > UINT32_MAX)
            throw UsageError{at(source, record_line) + "the row is longer than 4 GiB"};
        cells.push_back(Cell{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(size), CellType::String});
        text.append(data, size);
    }

    // The Row given to the visitor points at cells and text, which are cleared right afterwards,
    // so a visitor must copy whatever it wants to keep.
    void record_end()
    {
        if (!header_done) {
            header_done = true;
            visitor.header(columns);
            return;
        }
        // A wrong field count is passed to the visitor rather than thrown, so the visitor decides
        // whether reading goes on.
        if (cells.size() != columns.size())
            visitor.bad_row(Row{record_line, &cells, &text}, "the row has " + std::to_string(cells.size()) +
                                                                  " fields, the header " +
                                                                  std::to_string(columns.size()));
        else
            visitor.row(Row{record_line, &cells, &text});
        cells.clear();
        text.clear();
    }
};

// No exception crosses libcsv's C frames: it waits in the state until
// csv_parse returns.
void on_field(void *data, size_t size, void *state)
{
    // libcsv may go on calling for the rest of the line after a failure; those calls are ignored
    // so that the first exception is the one rethrown.
    auto *s = static_cast<CsvState *>(state);
    if (s->error)
        return;
    s->cell_line = s->line; // the next cell starts after this one's delimiter
    try {
        s->field(static_cast<const char *>(data), size);
    } catch (...) {
        s->error = std::current_exception();
    }
}

void on_record(int, void *state)
{
    auto *s = static_cast<CsvState *>(state);
    if (s->error)
        return;
    try {
        s->record_end();
    } catch (...) {
        s->error = std::current_exception();
    }
}

// By default libcsv trims spaces and tabs around an unquoted field. Answering 0 for every
// character turns that off.
int no_space(unsigned char) { return 0; }

struct Parser {
    csv_parser p;
    Parser()
    {
        // CSV_STRICT makes a misplaced quote an error, and CSV_STRICT_FINI makes csv_fini fail
        // when the input ends inside a quoted cell. The messages in read_csv depend on both.
        if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0)
            throw Failure{"out of memory"};
        csv_set_space_func(&p, no_space); // blanks belong to the field
    }
    ~Parser() { csv_free(&p); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
};

} // namespace

// Compares by column_key rather than by exact spelling. The first match wins, and -1 means there
// is none.
int column_of(const std::vector<std::string> &columns, std::string_view name)
{
    const std::string key = column_key(name);
    for (size_t i = 0; i < columns.size(); ++i)
        if (column_key(columns[i]) == key)
            return static_cast<int>(i);
    return -1;
}

// Returns an empty string when at most one column matches; otherwise the text names the first two
// that do.
std::string same_column_twice(const std::vector<std::string> &columns, std::string_view name)
{
    const int first = column_of(columns, name);
    if (first < 0)
        return {};
    const std::string key = column_key(name);
    for (size_t i = static_cast<size_t>(first) + 1; i < columns.size(); ++i)
        if (column_key(columns[i]) == key)
            return "columns " + shown(columns[static_cast<size_t>(first)]) + " and " + shown(columns[i]) +
                   " both mean '" + key + "'";
    return {};
}

// Clears columns and refills it from the header, then passes each record to the visitor in input
// order. Malformed quoting throws and ends the reading, because the cell borders after it can't be
// known; a wrong field count does not.
void read_csv(std::string_view data, const std::string &source, std::vector<std::string> &columns,
              RowVisitor &visitor, char delimiter)
{
    columns.clear();
    data = strip_bom(data);
    Parser parser;
    csv_set_delim(&parser.p, static_cast<unsigned char>(delimiter));
    CsvState state{columns, visitor, source, false, 1, 1, 1, {}, {}, {}, {}};
    // In our words, with the line where the faulty cell began.
    auto fail = [&](bool at_end) {
        const std::string cell = "the cell that starts at line " + std::to_string(state.cell_line);
        if (csv_error(&parser.p) == CSV_ENOMEM)
            throw Failure{"out of memory"};
        if (at_end)
            throw UsageError{at(source, state.cell_line) + "unterminated quote in " + cell +
                             "; close it with a quote"};
        // The parser keeps the state in which it stopped, and that tells the two quoting faults
        // apart: \"ab\"c stops just after a possible closing quote, while ab\"c stops inside an
        // unquoted cell.
        if (parser.p.pstate == kFieldMightHaveEnded)
            throw UsageError{at(source, state.line) + "text after the closing quote of " + cell +
                             "; a quoted cell ends at its closing quote (write a quote inside it as \"\")"};
        throw UsageError{at(source, state.line) +
                         "a quote inside a cell that does not start with one; quote the whole cell and double "
                         "the quote (\"a\"\"b\")"};
    };
    // One line at a time, so that every record knows the line it began on.
    while (!data.empty()) {
        const size_t end = data.find('\n');
        // The newline is fed with its line, since it is what ends the record. A last line without
        // one is fed as it is.
        const size_t size = end == std::string_view::npos ? data.size() : end + 1;
        if (parser.p.pstate == kRowNotBegun)
            state.record_line = state.cell_line = state.line;
        const size_t parsed = csv_parse(&parser.p, data.data(), size, on_field, on_record, &state);
        // Checked before the parsed size, so that an exception from the visitor or from field()
        // comes ahead of any parse error.
        if (state.error)
            std::rethrow_exception(state.error);
        // csv_parse returns the number of bytes it took; fewer than it was given means that it
        // stopped at an error.
        if (parsed != size)
            fail(false);
        data.remove_prefix(size);
        ++state.line;
    }
    // The loop leaves line one past the last line fed. csv_fini may still deliver a final record
    // that had no newline, so line goes back: after two lines it is 3 and becomes 2. Empty input
    // stays at 1.
    if (state.line > 1)
        --state.line;
    const int finished = csv_fini(&parser.p, on_field, on_record, &state);
    if (state.error)
        std::rethrow_exception(state.error);
    if (finished != 0)
        fail(true);
    // Reached when the input is empty or holds nothing but blank lines.
    if (!state.header_done)
        throw UsageError{at(source, 1) + "no header row (expected column names such as kind,id)"};
}

// Unlike read_csv, this keeps the columns it is given and appends each new key at the end, so a
// column's position never changes. A row has as many cells as there were columns once it was read;
// earlier rows may have fewer than later ones.
void read_jsonl(std::string_view data, const std::string &, std::vector<std::string> &columns,
                RowVisitor &visitor)
{
    using json = nlohmann::ordered_json;
    data = strip_bom(data);
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < columns.size(); ++i)
        index.emplace(columns[i], i);
    std::vector<Cell> cells;
    std::string text;
    uint32_t line = 0;
    while (!data.empty()) {
        ++line;
        const size_t end = data.find('\n');
        const std::string_view source_line = data.substr(0, end);
        data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
        // Blank lines are skipped but counted. The carriage return is in the set so that an empty
        // line ending in CR LF counts as blank too.
        if (source_line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        // With the last argument false a syntax error gives a discarded value instead of an
        // exception, so one bad line does not end the reading.
        const json object = json::parse(source_line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            visitor.bad_text(line, object.is_discarded() ? "not valid JSON" : "expected a JSON object", source_line);
            continue;
        }
        // Every known column starts as Absent, so a key that this object lacks does not keep the
        // previous row's cell.
        cells.assign(columns.size(), Cell{0, 0, CellType::Absent});
        text.clear();
        for (const auto &[key, value] : object.items()) {
            // Gives the known position, or claims the next one. With the columns kind and id, a
            // new key note gets index 2, and columns and cells both grow to three.
            const auto [it, added] = index.emplace(key, columns.size());
            if (added) {
                columns.push_back(key);
                cells.push_back(Cell{0, 0, CellType::Absent});
            }
            std::string cell;
            CellType type;
            // A null value leaves the cell Absent, just like a missing key, although its column
            // has been added by now.
            if (value.is_null())
                continue;
            if (value.is_string()) {
                // The decoded string is taken; dump() would add quotes and escapes.
                cell = value.get<std::string>();
                type = CellType::String;
            } else if (value.is_number_unsigned()) {
                cell = std::to_string(value.get<uint64_t>());
                type = CellType::Number;
            } else if (value.is_number()) {
                cell = value.dump();
                type = CellType::Number;
            } else {
                // Booleans, arrays and objects are kept as their JSON text, and the type marks
                // them as such.
                cell = value.dump();
                type = CellType::Json;
            }
            cells[it->second] = Cell{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(cell.size()), type};
            text += cell;
        }
        visitor.row(Row{line, &cells, &text});
    }
}

// Besides the position of every field, or -1, this builds a dense list of those found, so that
// row_request visits no missing ones. If only fields 0 and 3 exist, at columns 2 and 5, then
// present is 2, present_field starts with 0, 3 and present_column with 2, 5.
ColumnMap map_columns(const std::vector<std::string> &columns)
{
    ColumnMap map;
    map.kind = column_of(columns, "kind");
    map.present = 0;
    for (unsigned f = 0; f < kFieldCount; ++f) {
        map.field[f] = column_of(columns, kFieldNames[f]);
        if (map.field[f] >= 0) {
            map.present_field[map.present] = static_cast<Field>(f);
            map.present_column[map.present++] = static_cast<size_t>(map.field[f]);
        }
    }
    return map;
}

// On true the request is filled in. On false, column and reason say what is wrong, and the caller
// adds the source and line.
bool row_request(const Row &row, const ColumnMap &map, bool raw, Request &request, std::string &column,
                 std::string &reason)
{
    const std::string_view kind_text = map.kind < 0 ? std::string_view() : row.text_of(static_cast<size_t>(map.kind));
    Kind kind;
    // The kind comes first because check_request judges the fields by it. A missing kind column
    // gives the same empty text as an empty cell, and so the same message.
    if (!parse_kind(kind_text, kind)) {
        column = "kind";
        reason = kind_text.empty() ? std::string("missing; expected ") + kKindList
                                   : std::string("expected ") + kKindList + ", got " + shown(kind_text);
        return false;
    }
    // Fields without a column keep their value-initialized state, since the loop below fills only
    // those that are present.
    Fields fields{};
    for (unsigned i = 0; i < map.present; ++i)
        fields[map.present_field[i]] = row.text_of(map.present_column[i]);
    Problem problem;
    if (check_request(kind, fields, raw, request, problem))
        return true;
    column = kFieldNames[problem.field];
    reason = std::move(problem.reason);
    return false;
}

} // namespace talven_cli
