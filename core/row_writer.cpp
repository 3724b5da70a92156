// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "row_writer.h"

#include <csv.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "request.h"
#include "dialect.h"
#include "io.h"
#include "keys.h"
#include "columns.h"
#include "secret.h"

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
    SecretBytes buffer_; // a quoted cell may be a new_key's
    bool special_[256] = {};
};

// A JSON string straight into the sink, escaped as nlohmann json's compact
// dump escapes it: a cell that holds a key never sits in a JSON value or in a
// string that grows. Text that is not UTF-8 (a rejected line's) goes through
// nlohmann json, with replacement characters.
// The bytes a JSON string cannot hold as they are (control characters, the
// quote, the backslash) and those that need the UTF-8 check (above 0x7F).
struct JsonPlain {
    bool special[256] = {};
    constexpr JsonPlain()
    {
        for (int c = 0; c < 256; ++c)
            special[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    }
};
constexpr JsonPlain kJsonPlain;

void json_string(Sink &out, std::string_view s)
{
    // Most cells need no escape: one table look-up a byte, and the cell as it
    // is.
    bool as_is = true;
    for (const char c : s)
        if (kJsonPlain.special[static_cast<unsigned char>(c)]) {
            as_is = false;
            break;
        }
    if (as_is) {
        out.put('"');
        out.write(s);
        out.put('"');
        return;
    }
    if (!valid_utf8(s)) {
        out.write(nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        return;
    }
    out.put('"');
    size_t plain = 0; // where the text not yet written starts
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        char escaped[8] = {'\\', 0};
        switch (c) {
        case '"': escaped[1] = '"'; break;
        case '\\': escaped[1] = '\\'; break;
        case '\b': escaped[1] = 'b'; break;
        case '\t': escaped[1] = 't'; break;
        case '\n': escaped[1] = 'n'; break;
        case '\f': escaped[1] = 'f'; break;
        case '\r': escaped[1] = 'r'; break;
        default:
            if (c >= 0x20)
                continue;
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        }
        out.write(s.substr(plain, i - plain));
        out.write(escaped);
        plain = i + 1;
    }
    out.write(s.substr(plain));
    out.put('"');
}

// One JSON object, member by member, into the sink.
class JsonObject {
public:
    explicit JsonObject(Sink &out) : out_(out) { out_.put('{'); }
    void string(std::string_view name, std::string_view value)
    {
        key(name);
        json_string(out_, value);
    }
    // A number, true or false, as the reader kept its text (the parser's own
    // token: valid JSON as it stands).
    void value(std::string_view name, std::string_view json)
    {
        key(name);
        out_.write(json);
    }
    void end()
    {
        out_.put('}');
        out_.put('\n');
    }

private:
    void key(std::string_view name)
    {
        if (!first_)
            out_.put(',');
        first_ = false;
        json_string(out_, name);
        out_.put(':');
    }
    Sink &out_;
    bool first_ = true;
};

// Whether a spreadsheet would read a cell that begins so as a formula.
bool formula_like(std::string_view s)
{
    return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r');
}

} // namespace

struct RowWriter::Impl {
    Impl(Format f, Dialect d, std::vector<std::string> a) : format(f), dialect(d), added(std::move(a)), csv(d.delimiter)
    {
    }
    Format format;
    Dialect dialect;
    std::vector<std::string> added;
    CsvWriter csv;
    bool guard = false;
    bool fingerprints = false;
    std::string fingerprint;
    std::string guarded;
    // JSON Lines: the columns of the last set written that are left out (a
    // rejects file's own line and reason, or a column named as an added
    // value), worked out once a set; the handle keeps that set alive.
    ColumnsHandle left_out_of;
    std::vector<bool> left_out;

    const std::vector<bool> &left_out_for(const Columns &columns)
    {
        if (left_out_of.get() != &columns) {
            left_out_of = columns.shared_from_this();
            left_out.assign(columns.size(), false);
            for (size_t c = 0; c < columns.size(); ++c)
                left_out[c] = columns.rejects_own(c) || is_added(columns.name(c));
        }
        return left_out;
    }

    // The added values close an object; a column named as one of them gives
    // way to it.
    bool is_added(const std::string &name) const
    {
        return std::find(added.begin(), added.end(), name) != added.end();
    }
    void add(JsonObject &object, std::initializer_list<Added> values) const
    {
        size_t i = 0;
        for (const Added &a : values) {
            const std::string &name = added[i++];
            if (a.number)
                object.value(name, a.text);
            else
                object.string(name, a.text);
        }
    }
};

RowWriter::RowWriter(Format format, Dialect dialect, std::vector<std::string> added)
    : impl_(std::make_unique<Impl>(format, dialect, std::move(added)))
{
}

RowWriter::~RowWriter() = default;

void RowWriter::set_formula_guard(bool guard) { impl_->guard = guard; }

void RowWriter::set_key_fingerprints(bool on) { impl_->fingerprints = on; }

void RowWriter::set_dialect(Dialect dialect)
{
    impl_->dialect = dialect;
    impl_->csv = CsvWriter(dialect.delimiter);
}

void RowWriter::header(Sink &out, const Columns &columns)
{
    Impl &m = *impl_;
    if (m.format != Format::Csv)
        return;
    if (m.dialect.bom)
        out.write("\xEF\xBB\xBF", 3);
    bool first = true;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (columns.rejects_own(c))
            continue;
        if (!first)
            out.put(m.dialect.delimiter);
        first = false;
        m.csv.cell(out, columns.name(c));
    }
    for (size_t a = 0; a < m.added.size(); ++a) {
        if (!first)
            out.put(m.dialect.delimiter);
        first = false;
        m.csv.cell(out, m.added[a]);
    }
    out.write(m.dialect.line_end());
}

void RowWriter::row(Sink &out, const Row &row, std::initializer_list<Added> added, bool every_cell,
                    const std::string *new_key)
{
    Impl &m = *impl_;
    const Columns &columns = *row.columns;
    const int new_key_column = columns.map().field[kNewKey];
    if (m.fingerprints && new_key == nullptr && new_key_column >= 0) {
        // The row's key named by its fingerprint; a cell that holds no key
        // says so, never what it holds.
        const std::string_view text = row.text_of(static_cast<size_t>(new_key_column));
        Key key;
        std::string reason;
        m.fingerprint = text.empty() ? std::string{}
                        : parse_key_text(text, key, reason) ? key_fingerprint(key.data())
                                                            : std::string{"(not a key)"};
        new_key = &m.fingerprint;
    }
    if (m.format == Format::Csv) {
        const size_t cells = every_cell ? std::max(columns.size(), row.cells->size()) : columns.size();
        bool first = true;
        for (size_t c = 0; c < cells; ++c) {
            if (columns.rejects_own(c))
                continue;
            if (!first)
                out.put(m.dialect.delimiter);
            first = false;
            std::string_view text = row.text_of(c);
            if (new_key != nullptr && static_cast<int>(c) == new_key_column && !text.empty())
                text = *new_key;
            if (m.guard && columns.carried(c) && formula_like(text)) {
                m.guarded.assign(1, '\'');
                m.guarded.append(text);
                text = m.guarded;
            }
            m.csv.cell(out, text);
        }
        for (const Added &a : added) {
            if (!first)
                out.put(m.dialect.delimiter);
            first = false;
            m.csv.cell(out, a.text);
        }
        out.write(m.dialect.line_end());
        return;
    }
    JsonObject object(out);
    // Only as far as the row's own cells: past them every column is absent.
    const std::vector<bool> &left_out = m.left_out_for(columns);
    for (size_t c = 0; c < std::min(columns.size(), row.cells->size()); ++c) {
        const Cell cell = row.cell(c);
        if (cell.type == CellType::Absent || left_out[c])
            continue;
        std::string_view text = row.text_of(cell);
        if (new_key != nullptr && static_cast<int>(c) == new_key_column)
            text = *new_key;
        if (cell.type == CellType::String)
            object.string(columns.name(c), text);
        else
            object.value(columns.name(c), text);
    }
    m.add(object, added);
    object.end();
}

void RowWriter::text(Sink &out, std::string_view text, std::initializer_list<Added> added)
{
    if (impl_->fingerprints)
        text = {}; // a line that is no row may still hold a key in clear
    JsonObject object(out);
    impl_->add(object, added);
    object.string("text", text);
    object.end();
}

} // namespace talven_core
