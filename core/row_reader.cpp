// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "row_reader.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "platform.h"
#include "errors.h"
#include "dialect.h"
#include "secret.h"

namespace talven_core {

namespace {

// libcsv's parser states: the struct is public, its state values are those of
// the library's source (ROW_NOT_BEGUN, FIELD_MIGHT_HAVE_ENDED).
constexpr int kRowNotBegun = 0;
constexpr int kFieldMightHaveEnded = 3;
constexpr size_t kBlock = size_t{1} << 16;
// The bounds of JSON Lines keys: their number in a file, and each one's size.
constexpr size_t kMaxKeys = 1000;
constexpr size_t kMaxKeyBytes = 256;

std::string at(const std::string &source, uint32_t line) { return source + ":" + std::to_string(line) + ": "; }

std::string too_long(size_t limit, const char *what)
{
    return std::string(what) + " is longer than " + std::to_string(limit) + " bytes (--max-cell raises the limit)";
}

} // namespace

// ---- lines ------------------------------------------------------------------

LineReader::LineReader(std::string_view data, size_t limit) : memory_(data), from_memory_(true), limit_(limit) {}

LineReader::LineReader(int fd, std::string name, size_t limit, int copy_to)
    : from_memory_(false), fd_(fd), copy_to_(copy_to), name_(std::move(name)), limit_(limit)
{
    buffer_.resize(kBlock);
}

LineReader::~LineReader() = default;

void LineReader::put_back(std::string_view head)
{
    if (head.empty())
        return;
    if (buffer_.size() < end_ + head.size())
        buffer_.resize(end_ + head.size() + kBlock);
    std::memcpy(buffer_.data() + end_, head.data(), head.size());
    if (copy_to_ >= 0 && !platform::write_all(copy_to_, head.data(), head.size()))
        throw Failure{name_ + ": cannot keep a copy of the input: " + std::strerror(errno)};
    end_ += head.size();
}

bool LineReader::fill()
{
    if (eof_)
        return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < kBlock / 2) {
        // Room for a line at the limit and a block more; the old buffer is
        // wiped as it goes.
        buffer_.resize(std::max(buffer_.size() * 2, end_ + kBlock));
    }
    const long n = platform::read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0)
        throw UsageError{name_ + ": cannot read: " + std::strerror(errno)};
    if (n == 0) {
        eof_ = true;
        return false;
    }
    if (copy_to_ >= 0 && !platform::write_all(copy_to_, buffer_.data() + end_, static_cast<size_t>(n)))
        throw Failure{name_ + ": cannot keep a copy of the input: " + std::strerror(errno)};
    end_ += static_cast<size_t>(n);
    return true;
}

// Hands out one line with its newline, or the last one without. A line over the limit comes back
// empty with `long_line` set, so the caller can still count it. The newline counts: with a limit
// of 5, `abcd` and its newline just fit.
bool LineReader::next(std::string_view &line, bool &long_line)
{
    long_line = false;
    if (from_memory_) {
        if (memory_.empty())
            return false;
        const size_t end = memory_.find('\n');
        const size_t size = end == std::string_view::npos ? memory_.size() : end + 1;
        line = memory_.substr(0, size);
        memory_.remove_prefix(size);
        if (size > limit_) {
            long_line = true;
            line = {};
        }
        return true;
    }
    size_t searched = begin_;
    for (;;) {
        const char *nl = static_cast<const char *>(std::memchr(buffer_.data() + searched, '\n', end_ - searched));
        if (nl != nullptr) {
            const size_t stop = static_cast<size_t>(nl - buffer_.data()) + 1;
            line = std::string_view(buffer_.data() + begin_, stop - begin_);
            begin_ = stop;
            if (line.size() > limit_) {
                long_line = true;
                line = {};
            }
            return true;
        }
        if (end_ - begin_ > limit_) {
            // Too long: skip to the end of the line without keeping it.
            long_line = true;
            line = {};
            for (;;) {
                begin_ = end_ = 0;
                if (!fill())
                    return true;
                nl = static_cast<const char *>(std::memchr(buffer_.data(), '\n', end_));
                if (nl != nullptr) {
                    begin_ = static_cast<size_t>(nl - buffer_.data()) + 1;
                    return true;
                }
            }
        }
        searched = end_ - begin_; // relative to begin_ after fill() moves it
        if (!fill()) {
            if (begin_ == end_)
                return false;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            return true;
        }
        // With 60 unread bytes starting at 100, fill() moves them to 0 and reads on at 60, so the
        // search goes on at 0 + 60.
        searched += begin_;
    }
}

// ---- CSV --------------------------------------------------------------------

namespace {

std::string_view strip_bom(std::string_view data)
{
    if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0)
        data.remove_prefix(3);
    return data;
}

struct CsvState {
    std::vector<std::string> &columns;
    RowVisitor &visitor;
    const std::string &source;
    size_t limit;
    bool header_done = false;
    uint32_t line = 1;        // the line being fed
    uint32_t record_line = 1; // the line where the current record began
    uint32_t cell_line = 1;   // the line where the current cell began
    std::vector<Cell> cells;  // the current row
    SecretBytes text;
    bool skipping = false; // the current record was reported as too long
    std::unordered_set<std::string> seen;
    std::exception_ptr error;

    CsvState(std::vector<std::string> &c, RowVisitor &v, const std::string &s, size_t l)
        : columns(c), visitor(v), source(s), limit(l)
    {
    }

    void field(const char *data, size_t size)
    {
        if (!header_done) {
            std::string name(data, size);
            if (!seen.insert(name).second)
                throw UsageError{at(source, record_line) + "column '" + name + "' appears twice in the header"};
            columns.push_back(std::move(name));
            return;
        }
        if (skipping)
            return;
        // The limit also holds for the row as a whole, since quoted cells can spread it over
        // several lines. With a limit of 100 and 90 bytes stored, a cell of 20 is too much: the
        // row is reported once and its other cells are dropped.
        if (text.size() + size > limit) {
            visitor.bad_line(record_line, too_long(limit, "the row"));
            skipping = true;
            return;
        }
        // Recorded before the append, while the size of `text` is still the cell's start: after
        // `ab`, the cell `cde` becomes offset 2, size 3.
        cells.push_back(Cell{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(size), CellType::String});
        text.append(data, size);
    }

    void record_end()
    {
        if (!header_done) {
            header_done = true;
            visitor.header(columns);
            return;
        }
        if (skipping)
            skipping = false;
        else if (text.empty() && cells.size() > 1)
            ; // only delimiters (";;;", what spreadsheets write for a row left empty): a blank line
        else if (cells.size() != columns.size())
            visitor.bad_row(Row{record_line, &cells, &text}, "the row has " + std::to_string(cells.size()) +
                                                                  " fields, the header " +
                                                                  std::to_string(columns.size()));
        else if (std::memchr(text.data(), '\0', text.size()) != nullptr)
            visitor.bad_row(Row{record_line, &cells, &text}, "a cell holds a NUL byte");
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
    auto *s = static_cast<CsvState *>(state);
    // csv_parse goes on calling after a failure; these calls must do nothing, so that the first
    // exception is the one rethrown.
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

// libcsv trims spaces and tabs around an unquoted cell by default; answering 0 for each byte turns
// that off.
int no_space(unsigned char) { return 0; }

struct Parser {
    csv_parser p;
    Parser() { init(); }
    ~Parser() { release(); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    void init()
    {
        if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0)
            throw Failure{"out of memory"};
        // The cell buffer holds a new_key cell as it is read.
        csv_set_realloc_func(&p, secret_realloc);
        csv_set_free_func(&p, secret_free);
        csv_set_space_func(&p, no_space); // blanks belong to the field
    }
    void release() { csv_free(&p); }
    // Starts again, inside a quoted field when `quoted`.
    void reset(bool quoted)
    {
        release();
        init();
        if (quoted)
            csv_parse(&p, "\"", 1, nullptr, nullptr, nullptr);
    }
};

} // namespace

// Feeds the lines to libcsv, whose callbacks fill CsvState and call the visitor. Broken quoting
// ends the reading with an exception; a row over the limit or with the wrong number of cells is
// reported to the visitor and the reading goes on.
void read_csv(LineReader &in, const std::string &source, std::vector<std::string> &columns, RowVisitor &visitor,
              std::optional<char> delimiter, Dialect *dialect)
{
    columns.clear();
    Parser parser;
    CsvState state(columns, visitor, source, in.limit());
    char delim = ',';
    // In our words, with the line where the faulty cell began.
    auto fail = [&](bool at_end) {
        const std::string cell = "the cell that starts at line " + std::to_string(state.cell_line);
        if (csv_error(&parser.p) == CSV_ENOMEM)
            throw Failure{"out of memory"};
        if (at_end)
            throw UsageError{at(source, state.cell_line) + "unterminated quote in " + cell +
                             "; close it with a quote"};
        // Tells the two stray quotes apart: on `"ab"c` the parser stops in this state, on `ab"c`
        // it stops inside an unquoted cell.
        if (parser.p.pstate == kFieldMightHaveEnded)
            throw UsageError{at(source, state.line) + "text after the closing quote of " + cell +
                             "; a quoted cell ends at its closing quote (write a quote inside it as \"\")"};
        throw UsageError{at(source, state.line) +
                         "a quote inside a cell that does not start with one; quote the whole cell and double "
                         "the quote (\"a\"\"b\")"};
    };
    auto rethrow = [&] {
        if (state.error)
            std::rethrow_exception(state.error);
    };
    // One line at a time, so that every record knows the line it began on.
    std::string_view data;
    bool long_line;
    for (; in.next(data, long_line); ++state.line) {
        check_utf8(data, source, state.line);
        if (state.line == 1) {
            const Dialect found = detect_dialect(data, delimiter);
            if (dialect != nullptr)
                *dialect = found;
            delim = found.delimiter;
            csv_set_delim(&parser.p, static_cast<unsigned char>(delim));
            data = strip_bom(data);
        }
        if (parser.p.pstate == kRowNotBegun)
            state.record_line = state.cell_line = state.line;
        if (long_line) {
            if (!state.header_done)
                throw UsageError{at(source, 1) + too_long(in.limit(), "the header")};
            // A line that ends inside a quoted field goes on: parse on from
            // inside one. Unquoted, the record ends with the line.
            const bool quoted = parser.p.pstate != kRowNotBegun && parser.p.quoted;
            if (!state.skipping)
                visitor.bad_line(state.record_line, too_long(in.limit(), "the line"));
            state.skipping = quoted;
            state.cells.clear();
            state.text.clear();
            parser.reset(quoted);
            csv_set_delim(&parser.p, static_cast<unsigned char>(delim));
            continue;
        }
        const size_t parsed = csv_parse(&parser.p, data.data(), data.size(), on_field, on_record, &state);
        // Comes before the length check, so an exception kept by a callback takes precedence over
        // a syntax error further on in the line.
        rethrow();
        if (parsed != data.size())
            fail(false);
        // `entry_pos` counts the bytes of the unfinished cell that libcsv still holds and field()
        // has not seen. With a limit of 100, a cell that takes 40 bytes from each of three lines
        // is caught here at 120.
        if (parser.p.entry_pos > in.limit()) {
            // A quoted cell that runs over many lines.
            if (!state.skipping)
                visitor.bad_line(state.record_line, too_long(in.limit(), "a cell"));
            state.skipping = true;
            state.cells.clear();
            state.text.clear();
            // Going on inside quotes lets the cell's own closing quote end it, so the rest of the
            // cell is not read as new rows.
            parser.reset(true);
            csv_set_delim(&parser.p, static_cast<unsigned char>(delim));
        }
    }
    // The loop leaves `line` one past the last: after three lines it is 4 and goes back to 3.
    // Empty input leaves it at 1.
    if (state.line > 1)
        --state.line;
    const int finished = csv_fini(&parser.p, on_field, on_record, &state);
    rethrow();
    if (finished != 0)
        fail(true);
    // libcsv makes no record from blank lines, so an input of nothing else also ends here.
    if (!state.header_done)
        throw UsageError{at(source, 1) + "no header row (expected column names such as kind,id)"};
}

void read_csv(std::string_view data, const std::string &source, std::vector<std::string> &columns,
              RowVisitor &visitor, std::optional<char> delimiter)
{
    LineReader in(data);
    read_csv(in, source, columns, visitor, delimiter);
}

// ---- JSON Lines -------------------------------------------------------------

namespace {

// Its strings (the parser's token among them) are wiped as they grow and
// when they die: a new_key cell passes through them.
using json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, WipedString>;

// Reads one line's object into cells: every value a scalar, every key once.
// Anything else stops the parse with `column` and `reason` set.
class RowEvents : public nlohmann::json_sax<json> {
public:
    RowEvents(std::vector<std::string> &columns, std::unordered_map<std::string, size_t> &index,
              std::vector<Cell> &cells, SecretBytes &text, std::vector<uint8_t> &seen)
        : columns_(columns), index_(index), cells_(cells), text_(text), seen_(seen)
    {
    }
    std::string column, reason;

    bool start_object(std::size_t) override
    {
        if (depth_++ == 0)
            return true;
        return not_scalar();
    }
    bool end_object() override
    {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (depth_ == 0)
            return fail({}, "expected a JSON object");
        return not_scalar();
    }
    bool end_array() override { return true; }
    bool key(string_t &key_text) override
    {
        // Every key becomes a column of every row: their number and size are
        // bounded, so that neither time nor memory grows with the square of
        // a file of keys that differ.
        if (key_text.size() > kMaxKeyBytes)
            return fail({}, "a key longer than " + std::to_string(kMaxKeyBytes) + " bytes; keys are column names");
        const std::string k(key_text.data(), key_text.size());
        auto it = index_.find(k);
        if (it == index_.end()) {
            if (columns_.size() >= kMaxKeys)
                return fail(k, "a key past the file's first " + std::to_string(kMaxKeys) +
                                   " distinct keys; keys are column names, and a file holds at most " +
                                   std::to_string(kMaxKeys));
            it = index_.emplace(k, columns_.size()).first;
            columns_.push_back(k);
        }
        current_ = it->second;
        // A row's cells reach as far as its own last column, not the file's:
        // a row costs the same however many keys the rows before it brought.
        if (cells_.size() <= current_)
            cells_.resize(current_ + 1); // zeros: absent
        if (seen_.size() <= current_)
            seen_.resize(current_ + 1, 0);
        if (seen_[current_] != 0)
            return fail(k, "appears twice in the object");
        seen_[current_] = 1;
        return true;
    }
    bool null() override { return depth_ == 0 ? fail({}, "expected a JSON object") : true; }
    bool boolean(bool v) override { return value(v ? "true" : "false", CellType::Json); }
    bool number_integer(number_integer_t v) override { return value(std::to_string(v), CellType::Number); }
    bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v), CellType::Number); }
    // As written (1e3 stays 1e3): a carried value goes out as it came in.
    bool number_float(number_float_t, const string_t &text) override { return value(text, CellType::Number); }
    bool string(string_t &v) override
    {
        return value(v, CellType::String);
    }
    bool binary(binary_t &) override { return not_scalar(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        if (reason.empty())
            reason = "not valid JSON";
        return false;
    }

private:
    bool fail(const std::string &c, const std::string &r)
    {
        column = c;
        reason = r;
        return false;
    }
    bool not_scalar()
    {
        return fail(columns_[current_], "expected a string, number, true, false or null; lists and objects "
                                        "cannot be carried");
    }
    bool value(std::string_view v, CellType type)
    {
        if (depth_ == 0)
            return fail({}, "expected a JSON object");
        cells_[current_] = Cell{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(v.size()), type};
        text_.append(v);
        return true;
    }

    std::vector<std::string> &columns_;
    std::unordered_map<std::string, size_t> &index_;
    std::vector<Cell> &cells_;
    SecretBytes &text_;
    std::vector<uint8_t> &seen_; // the keys of this object, by column
    size_t current_ = 0;
    int depth_ = 0;
};

// The common line read without the general parser: one object whose keys
// and strings are printable ASCII without escapes and whose values are such
// strings, integers of at most 18 digits written as JSON writes them, true,
// false or null. The cells are those the general parser gives. Anything else
// (an escape, a byte above 0x7F, a fraction, a nested value, a duplicate or
// long key, a key not yet a column, an error of any kind) returns false: the
// line then goes to the general parser from its start, which reads it or
// reports it in its own words.
class PlainLine {
public:
    PlainLine(std::vector<std::string> &columns, std::unordered_map<std::string, size_t> &index)
        : columns_(columns), index_(index)
    {
    }

    bool read(std::string_view s, std::vector<Cell> &cells, SecretBytes &text, std::vector<uint8_t> &seen)
    {
        const char *p = s.data(), *const end = p + s.size();
        p = blank(p, end);
        if (p == end || *p != '{')
            return false;
        p = blank(p + 1, end);
        if (p != end && *p == '}')
            return blank(p + 1, end) == end;
        for (size_t member = 0;; ++member) {
            std::string_view key;
            if (!(p = plain_string(p, end, key)) || key.size() > kMaxKeyBytes)
                return false;
            p = blank(p, end);
            if (p == end || *p != ':')
                return false;
            p = blank(p + 1, end);
            std::string_view value;
            CellType type;
            if (!(p = scalar(p, end, value, type)))
                return false;
            size_t column;
            if (!column_of(member, key, column) || seen[column] != 0)
                return false;
            seen[column] = 1;
            if (type != CellType::Absent) {
                // As far as the row's own last column (zeros: absent).
                if (cells.size() <= column)
                    cells.resize(column + 1);
                cells[column] = Cell{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(value.size()), type};
                text.append(value);
            }
            p = blank(p, end);
            if (p == end)
                return false;
            if (*p == '}')
                return blank(p + 1, end) == end;
            if (*p != ',')
                return false;
            p = blank(p + 1, end);
        }
    }

private:
    static const char *blank(const char *p, const char *end)
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        return p;
    }
    // A string of printable ASCII without escapes, past its closing quote.
    static const char *plain_string(const char *p, const char *end, std::string_view &out)
    {
        if (p == end || *p != '"')
            return nullptr;
        const char *const begin = ++p;
        for (; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                out = std::string_view(begin, static_cast<size_t>(p - begin));
                return p + 1;
            }
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return nullptr;
        }
        return nullptr;
    }
    static bool word(const char *p, const char *end, std::string_view w)
    {
        return static_cast<size_t>(end - p) >= w.size() && std::memcmp(p, w.data(), w.size()) == 0;
    }
    // A value, as the general parser's events give it: an integer's text is
    // what it writes back for the number (so no "-0" and no leading zero).
    static const char *scalar(const char *p, const char *end, std::string_view &out, CellType &type)
    {
        if (p == end)
            return nullptr;
        const char *after = nullptr;
        switch (*p) {
        case '"':
            type = CellType::String;
            return plain_string(p, end, out);
        case 't': type = CellType::Json; after = word(p, end, "true") ? p + 4 : nullptr; break;
        case 'f': type = CellType::Json; after = word(p, end, "false") ? p + 5 : nullptr; break;
        case 'n': type = CellType::Absent; after = word(p, end, "null") ? p + 4 : nullptr; break;
        default: {
            const char *q = p + (*p == '-');
            const char *const digits = q;
            while (q != end && *q >= '0' && *q <= '9')
                ++q;
            const size_t n = static_cast<size_t>(q - digits);
            if (n == 0 || n > 18 || (*digits == '0' && (n > 1 || digits != p)))
                return nullptr;
            type = CellType::Number;
            after = q;
        }
        }
        // A word or number runs up to a delimiter ("truex", "1.5", "1e3" are
        // the general parser's).
        if (after == nullptr || (after != end && std::strchr(" \t\r\n,}", *after) == nullptr))
            return nullptr;
        out = std::string_view(p, static_cast<size_t>(after - p));
        return after;
    }
    // The member's column: the same keys in the same order as on the line
    // before are compared, not looked up. A key not yet a column is left to
    // the general parser, which adds it within its bound.
    bool column_of(size_t member, std::string_view key, size_t &column)
    {
        if (member < order_.size() && columns_[order_[member]] == key) {
            column = order_[member];
            return true;
        }
        const auto it = index_.find(std::string(key));
        if (it == index_.end())
            return false;
        column = it->second;
        if (order_.size() <= member)
            order_.resize(member + 1);
        order_[member] = column;
        return true;
    }

    std::vector<std::string> &columns_;
    std::unordered_map<std::string, size_t> &index_;
    std::vector<size_t> order_; // the column of each member of the line before
};

} // namespace

void read_jsonl(LineReader &in, const std::string &source, std::vector<std::string> &columns, RowVisitor &visitor)
{
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < columns.size(); ++i)
        index.emplace(columns[i], i);
    std::vector<Cell> cells;
    SecretBytes text;
    std::vector<uint8_t> seen;
    PlainLine plain(columns, index);
    uint32_t line = 0;
    std::string_view source_line;
    bool long_line;
    while (in.next(source_line, long_line)) {
        ++line;
        check_utf8(source_line, source, line);
        if (line == 1)
            source_line = strip_bom(source_line);
        if (long_line) {
            visitor.bad_line(line, too_long(in.limit(), "the line"));
            continue;
        }
        if (!source_line.empty() && source_line.back() == '\n')
            source_line.remove_suffix(1);
        if (source_line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        if (source_line.find('\0') != std::string_view::npos) {
            visitor.bad_line(line, "the line holds a NUL byte");
            continue;
        }
        cells.clear();
        text.clear();
        seen.assign(columns.size(), 0);
        if (plain.read(source_line, cells, text, seen)) {
            visitor.row(Row{line, &cells, &text});
            continue;
        }
        cells.clear();
        text.clear();
        seen.assign(columns.size(), 0);
        RowEvents events(columns, index, cells, text, seen);
        // The JSON parser alone (json::sax_parse would bring in the binary
        // formats' readers, which do not take a string type of their own).
        auto input = nlohmann::detail::input_adapter(source_line);
        const bool ok = nlohmann::detail::parser<json, decltype(input)>(std::move(input), nullptr, true, false)
                            .sax_parse(&events, true);
        if (!ok) {
            visitor.bad_text(line, events.column.empty() ? events.reason : events.column + ": " + events.reason,
                             source_line);
            continue;
        }
        visitor.row(Row{line, &cells, &text});
    }
}

void read_jsonl(std::string_view data, const std::string &source, std::vector<std::string> &columns,
                RowVisitor &visitor)
{
    LineReader in(data);
    read_jsonl(in, source, columns, visitor);
}

} // namespace talven_core
