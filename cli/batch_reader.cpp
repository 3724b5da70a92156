#include "batch_reader.h"

#include <csv.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common.h"

namespace talven_cli {

namespace {

// libcsv's parser state while no record has begun: the struct is public, its
// state values are those of the library's source (ROW_NOT_BEGUN).
constexpr int kRowNotBegun = 0;

std::string_view strip_bom(std::string_view data)
{
    if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0)
        data.remove_prefix(3);
    return data;
}

struct CsvState {
    Table &table;
    const std::string &source;
    bool header_done = false;
    uint32_t line = 1;        // the line being fed
    uint32_t record_line = 1; // the line where the current record began
    std::unordered_map<std::string, int> seen;

    void field(const char *data, size_t size)
    {
        if (!header_done) {
            std::string name(data, size);
            if (!seen.emplace(name, 0).second)
                throw UsageError{source + ":" + std::to_string(record_line) + ": column '" + name +
                                 "' appears twice in the header"};
            table.columns.push_back(std::move(name));
            return;
        }
        table.cells.push_back(Cell{table.arena.size(), static_cast<uint32_t>(size), CellType::String});
        table.arena.append(data, size);
    }

    void record_end()
    {
        if (!header_done) {
            header_done = true;
            return;
        }
        const size_t begin = table.row_begin.back();
        const size_t count = table.cells.size() - begin;
        if (count != table.columns.size()) {
            table.bad_lines.push_back({record_line, "the row has " + std::to_string(count) +
                                                        " fields, the header " +
                                                        std::to_string(table.columns.size())});
            table.arena.resize(table.cells[begin].offset);
            table.cells.resize(begin);
            return;
        }
        table.row_begin.push_back(table.cells.size());
        table.row_line.push_back(record_line);
    }
};

void on_field(void *data, size_t size, void *state)
{
    static_cast<CsvState *>(state)->field(static_cast<const char *>(data), size);
}

void on_record(int, void *state) { static_cast<CsvState *>(state)->record_end(); }

int no_space(unsigned char) { return 0; }

struct Parser {
    csv_parser p;
    Parser()
    {
        if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0)
            throw Failure{"out of memory"};
        csv_set_space_func(&p, no_space); // blanks belong to the field
    }
    ~Parser() { csv_free(&p); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
};

void start_rows(Table &table)
{
    table.row_begin.assign(1, 0);
    table.row_line.clear();
    table.cells.clear();
    table.arena.clear();
    table.bad_lines.clear();
    table.columns.clear();
}

} // namespace

int Table::column(std::string_view name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return static_cast<int>(i);
    return -1;
}

void read_csv(std::string_view data, const std::string &source, Table &table)
{
    start_rows(table);
    data = strip_bom(data);
    Parser parser;
    CsvState state{table, source, false, 1, 1, {}};
    auto fail = [&] {
        throw UsageError{source + ":" + std::to_string(state.line) + ": malformed CSV: " +
                         csv_strerror(csv_error(&parser.p))};
    };
    // One line at a time, so that every record knows the line it began on.
    while (!data.empty()) {
        const size_t end = data.find('\n');
        const size_t size = end == std::string_view::npos ? data.size() : end + 1;
        if (parser.p.pstate == kRowNotBegun)
            state.record_line = state.line;
        if (csv_parse(&parser.p, data.data(), size, on_field, on_record, &state) != size)
            fail();
        data.remove_prefix(size);
        ++state.line;
    }
    if (state.line > 1)
        --state.line;
    if (parser.p.pstate == kRowNotBegun)
        state.record_line = state.line;
    if (csv_fini(&parser.p, on_field, on_record, &state) != 0)
        fail();
    if (!state.header_done)
        throw UsageError{source + ":1: no header row (expected column names such as kind,id)"};
}

void read_jsonl(std::string_view data, const std::string &, Table &table)
{
    using json = nlohmann::ordered_json;
    start_rows(table);
    data = strip_bom(data);
    std::unordered_map<std::string, int> index;
    std::vector<Cell> row;
    uint32_t line = 0;
    while (!data.empty()) {
        ++line;
        const size_t end = data.find('\n');
        std::string_view text = data.substr(0, end);
        data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
        if (text.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        json object = json::parse(text, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            table.bad_lines.push_back({line, object.is_discarded() ? "not valid JSON"
                                                                   : "expected a JSON object"});
            continue;
        }
        row.assign(table.columns.size(), Cell{0, 0, CellType::Absent});
        for (const auto &[key, value] : object.items()) {
            auto [it, added] = index.emplace(key, static_cast<int>(table.columns.size()));
            if (added) {
                table.columns.push_back(key);
                row.push_back(Cell{0, 0, CellType::Absent});
            }
            std::string cell;
            CellType type;
            if (value.is_null()) {
                continue;
            } else if (value.is_string()) {
                cell = value.get<std::string>();
                type = CellType::String;
            } else if (value.is_number_unsigned()) {
                cell = std::to_string(value.get<uint64_t>());
                type = CellType::Number;
            } else if (value.is_number()) {
                cell = value.dump();
                type = CellType::Number;
            } else {
                cell = value.dump();
                type = CellType::Json;
            }
            row[static_cast<size_t>(it->second)] =
                Cell{table.arena.size(), static_cast<uint32_t>(cell.size()), type};
            table.arena += cell;
        }
        table.cells.insert(table.cells.end(), row.begin(), row.end());
        table.row_begin.push_back(table.cells.size());
        table.row_line.push_back(line);
    }
}

ColumnMap map_columns(const Table &table)
{
    ColumnMap map;
    map.kind = table.column("kind");
    for (unsigned f = 0; f < kFieldCount; ++f)
        map.field[f] = table.column(kFieldNames[f]);
    return map;
}

bool row_request(const Table &table, const ColumnMap &map, size_t row, bool raw, Request &request,
                 std::string &column, std::string &reason)
{
    const Cell kind_cell = map.kind < 0 ? Cell{0, 0, CellType::Absent} : table.cell(row, static_cast<size_t>(map.kind));
    const std::string_view kind_text = table.text(kind_cell);
    Kind kind;
    if (!parse_kind(kind_text, kind)) {
        column = "kind";
        reason = kind_text.empty() ? std::string("missing; expected ") + kKindList
                                   : std::string("expected ") + kKindList + ", got " + shown(kind_text);
        return false;
    }
    Fields fields{};
    for (unsigned f = 0; f < kFieldCount; ++f)
        if (map.field[f] >= 0)
            fields[static_cast<size_t>(f)] = table.text(table.cell(row, static_cast<size_t>(map.field[f])));
    Problem problem;
    if (check_request(kind, fields, raw, request, problem))
        return true;
    column = kFieldNames[problem.field];
    reason = std::move(problem.reason);
    return false;
}

} // namespace talven_cli
