// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "row_writer.h"

#include <csv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "request.h"
#include "io.h"
#include "row_request.h"

namespace talven_core {

namespace {

using Json = nlohmann::ordered_json;

// CSV cells through libcsv's writer. It always quotes, so a cell is handed to
// it only when RFC 4180 requires quotes (the delimiter, a quote or a line
// break); any other cell is written as it is. The buffer is reused from cell
// to cell.
class CsvWriter {
public:
    explicit CsvWriter(char delimiter)
    {
        for (const char c : {delimiter, '"', '\r', '\n'})
            special_[static_cast<unsigned char>(c)] = true;
    }
    void cell(Sink &out, std::string_view s)
    {
        // One table look-up a byte: find_first_of would search the set once
        // for every byte of the cell.
        bool plain = true;
        for (const char c : s)
            if (special_[static_cast<unsigned char>(c)]) {
                plain = false;
                break;
            }
        if (plain) {
            out.write(s);
            return;
        }
        const size_t most = 2 * s.size() + 2; // every character a quote, and the enclosing pair
        if (buffer_.size() < most)
            buffer_.resize(most);
        out.write(buffer_.data(), csv_write(buffer_.data(), buffer_.size(), s.data(), s.size()));
    }

private:
    std::vector<char> buffer_;
    bool special_[256] = {};
};

// JSON strings written straight into the sink, byte for byte as the JSON
// library's serializer writes them (no ASCII escaping, a short escape where
// JSON has one, \u00xx for other control characters, text that is not UTF-8
// with replacement characters). A string of printable ASCII without a quote
// or a backslash, nearly every cell, is copied as it is; ASCII with escapes is
// escaped here; only text with bytes above 0x7F goes through the library,
// which checks its UTF-8.
class JsonWriter {
public:
    JsonWriter()
    {
        for (int c = 0; c < 256; ++c)
            special_[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
    void string(Sink &out, std::string_view s)
    {
        size_t i = plain_prefix(s);
        bool wide = false;
        for (; i < s.size(); ++i)
            if (special_[static_cast<unsigned char>(s[i])]) {
                wide = std::any_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
                break;
            }
        if (wide) {
            scratch_.get_ref<std::string &>().assign(s);
            out.write(scratch_.dump(-1, ' ', false, Json::error_handler_t::replace));
            return;
        }
        out.put('"');
        size_t run = 0; // start of the bytes not yet written
        for (; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (!special_[c])
                continue;
            out.write(s.data() + run, i - run);
            run = i + 1;
            out.put('\\');
            switch (c) {
            case '"': out.put('"'); break;
            case '\\': out.put('\\'); break;
            case '\b': out.put('b'); break;
            case '\t': out.put('t'); break;
            case '\n': out.put('n'); break;
            case '\f': out.put('f'); break;
            case '\r': out.put('r'); break;
            default: {
                static const char hex[] = "0123456789abcdef";
                const char u[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.write(u, sizeof u);
            }
            }
        }
        out.write(s.data() + run, s.size() - run);
        out.put('"');
    }

private:
    // How many leading bytes need no escaping, eight at a time; it may stop
    // short of the first byte that does.
    static size_t plain_prefix(std::string_view s)
    {
        constexpr uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
        const auto zero_byte = [](uint64_t w) { return (w - ones) & ~w & high; };
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // Control characters, '"', '\\', and bytes above 0x7F.
            if (((w - 0x20 * ones) & ~w & high) | zero_byte(w ^ ('"' * ones)) | zero_byte(w ^ ('\\' * ones)) |
                (w & high))
                break;
        }
        return i;
    }
    bool special_[256];
    Json scratch_ = Json::string_t();
};

// Whether a spreadsheet would read a cell that begins so as a formula.
bool formula_like(std::string_view s)
{
    return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r');
}

} // namespace

struct RowWriter::Impl {
    Impl(Format f, const std::vector<std::string> &c, Dialect d, std::vector<std::string> a)
        : format(f), columns(c), dialect(d), added(std::move(a)), csv(d.delimiter)
    {
    }
    Format format;
    const std::vector<std::string> &columns;
    Dialect dialect;
    std::vector<std::string> added;
    CsvWriter csv;
    JsonWriter json;
    bool guard = false;
    size_t mapped = SIZE_MAX;
    int new_key_column = -1;
    std::vector<bool> carried;
    std::string guarded;
    // JSON Lines: a column named like an added one gives way to it, and of
    // columns with one name the first present in a row is written.
    std::vector<bool> shadowed;
    bool repeated_names = false;

    // JSON Lines may add columns as it goes.
    void remap()
    {
        if (mapped == columns.size())
            return;
        mapped = columns.size();
        new_key_column = column_of(columns, kFieldNames[kNewKey]);
        const ColumnMap map = map_columns(columns);
        carried.assign(columns.size(), true);
        if (map.kind >= 0)
            carried[static_cast<size_t>(map.kind)] = false;
        for (unsigned i = 0; i < map.present; ++i)
            carried[map.present_column[i]] = false;
        shadowed.assign(columns.size(), false);
        repeated_names = false;
        for (size_t c = 0; c < columns.size(); ++c) {
            shadowed[c] = std::find(added.begin(), added.end(), columns[c]) != added.end();
            repeated_names = repeated_names || std::find(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(c),
                                                         columns[c]) != columns.begin() + static_cast<std::ptrdiff_t>(c);
        }
    }

    // Whether a column with the same name came before `c` in this row.
    bool written_before(const Row &row, size_t c) const
    {
        for (size_t e = 0; e < c; ++e)
            if (columns[e] == columns[c] && row.cell(e).type != CellType::Absent)
                return true;
        return false;
    }

    void member(Sink &out, bool &first, std::string_view name)
    {
        out.put(first ? '{' : ',');
        first = false;
        json.string(out, name);
        out.put(':');
    }
    void add(Sink &out, bool &first, std::initializer_list<Added> values)
    {
        size_t i = 0;
        for (const Added &a : values) {
            member(out, first, added[i++]);
            // A number the batch adds is a line number, already as JSON writes it.
            if (a.number)
                out.write(a.text);
            else
                json.string(out, a.text);
        }
    }
    static void end(Sink &out, bool first)
    {
        out.write(first ? "{}\n" : "}\n");
    }
};

RowWriter::RowWriter(Format format, const std::vector<std::string> &columns, Dialect dialect,
                     std::vector<std::string> added)
    : impl_(std::make_unique<Impl>(format, columns, dialect, std::move(added)))
{
}

RowWriter::~RowWriter() = default;

void RowWriter::set_formula_guard(bool guard) { impl_->guard = guard; }

void RowWriter::set_dialect(Dialect dialect)
{
    impl_->dialect = dialect;
    impl_->csv = CsvWriter(dialect.delimiter);
}

void RowWriter::header(Sink &out)
{
    Impl &m = *impl_;
    if (m.format != Format::Csv)
        return;
    if (m.dialect.bom)
        out.write("\xEF\xBB\xBF", 3);
    for (size_t c = 0; c < m.columns.size(); ++c) {
        if (c != 0)
            out.put(m.dialect.delimiter);
        m.csv.cell(out, m.columns[c]);
    }
    for (size_t a = 0; a < m.added.size(); ++a) {
        if (a != 0 || !m.columns.empty())
            out.put(m.dialect.delimiter);
        m.csv.cell(out, m.added[a]);
    }
    out.write(m.dialect.line_end());
}

void RowWriter::row(Sink &out, const Row &row, std::initializer_list<Added> added, bool every_cell,
                    const std::string *new_key)
{
    Impl &m = *impl_;
    m.remap();
    if (m.format == Format::Csv) {
        const size_t cells = every_cell ? std::max(m.columns.size(), row.cells->size()) : m.columns.size();
        for (size_t c = 0; c < cells; ++c) {
            if (c != 0)
                out.put(m.dialect.delimiter);
            std::string_view text = row.text_of(c);
            if (new_key != nullptr && static_cast<int>(c) == m.new_key_column && !text.empty())
                text = *new_key;
            if (m.guard && c < m.carried.size() && m.carried[c] && formula_like(text)) {
                m.guarded.assign(1, '\'');
                m.guarded.append(text);
                text = m.guarded;
            }
            m.csv.cell(out, text);
        }
        bool first = cells == 0;
        for (const Added &a : added) {
            if (!first)
                out.put(m.dialect.delimiter);
            first = false;
            m.csv.cell(out, a.text);
        }
        out.write(m.dialect.line_end());
        return;
    }
    bool first = true;
    for (size_t c = 0; c < m.columns.size(); ++c) {
        const Cell cell = row.cell(c);
        if (cell.type == CellType::Absent || m.shadowed[c] || (m.repeated_names && m.written_before(row, c)))
            continue;
        m.member(out, first, m.columns[c]);
        if (new_key != nullptr && static_cast<int>(c) == m.new_key_column) {
            if (cell.type == CellType::String)
                m.json.string(out, *new_key);
            else
                out.write(Json::parse(*new_key).dump());
        } else if (cell.type == CellType::String) {
            m.json.string(out, row.text_of(cell));
        } else {
            // Numbers, true and false: the reader keeps them as JSON writes them.
            out.write(row.text_of(cell));
        }
    }
    m.add(out, first, added);
    Impl::end(out, first);
}

void RowWriter::text(Sink &out, std::string_view text, std::initializer_list<Added> added)
{
    Impl &m = *impl_;
    bool first = true;
    m.add(out, first, added);
    // Text that is not UTF-8 is written with replacement characters.
    m.member(out, first, "text");
    m.json.string(out, text);
    Impl::end(out, first);
}

} // namespace talven_core
