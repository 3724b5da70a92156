// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "batch_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common.h"
#include "wipe.h"

namespace talven_cli {

namespace {

// Decides, before anything is written, whether a batch's columns and rows can be carried out.
// check_columns throws on the first column fault, since that fault touches every row, while
// RowChecker records a report for a faulty row and goes on. RowChecker appends one verdict to
// good_ for each row or bad line it is given, in call order, and it remembers image names across
// rows, so one checker must see all rows of an input. JSON Lines output adds a UTF-8 test to both.
std::string name_fault(std::string_view name)
{
    if (name.empty())
        return "empty; an image needs a name";
    if (name == "." || name == "..")
        return shown(name) + " cannot name a file";
    if (name.size() > 200)
        return "longer than 200 characters";
    // A slash would make the name a path into another directory, and a NUL would end the name
    // early in a C file call.
    for (char c : name)
        if (c == '/' || c == '\0')
            return shown(name) + " cannot name a file: it holds '/' or NUL";
    return {};
}

} // namespace

bool json_can_write(std::string_view s)
{
    // Building the JSON string accepts any bytes; it is dump() that throws type_error on bad
    // UTF-8, so a lone 0xFF byte gives false.
    try {
        (void)nlohmann::ordered_json(s).dump();
        return true;
    } catch (const nlohmann::ordered_json::type_error &) {
        return false;
    }
}

void check_columns(const std::vector<std::string> &columns, const std::string &source,
                   const std::optional<std::string> &name_column, Format out_format)
{
    if (column_of(columns, "kind") < 0)
        throw UsageError{source + ":1: no 'kind' column (kind: " + kKindList + ")"};
    if (column_of(columns, "code") >= 0)
        throw UsageError{source + ": the input already has a 'code' column; the output adds it"};
    if (name_column && column_of(columns, *name_column) < 0)
        throw UsageError{"--name-column: " + source + " has no column " + shown(*name_column)};
    // Column names become the keys of each JSON object. The message gives the column's number,
    // counted from 1, because the name itself is not printable text.
    if (out_format == Format::Jsonl)
        for (size_t c = 0; c < columns.size(); ++c)
            if (!json_can_write(columns[c]))
                throw UsageError{source + ":1: the name of column " + std::to_string(c + 1) + ": not valid UTF-8"};
}

RowChecker::RowChecker(const std::string &source, const std::vector<std::string> &columns, Format out_format,
                       bool raw, const std::optional<std::string> &name_column)
    : source_(source), columns_(columns), format_(out_format), raw_(raw), naming_(name_column)
{
}

const ColumnMap &RowChecker::map()
{
    // read_jsonl appends columns while rows are being checked, but never moves or removes one, so
    // a changed count is enough to show that the map is out of date.
    if (mapped_ != columns_.size()) {
        mapped_ = columns_.size();
        map_ = map_columns(columns_);
        if (naming_)
            name_column_ = column_of(columns_, *naming_);
    }
    return map_;
}

int RowChecker::name_column()
{
    // name_column_ is only brought up to date inside map(), so that call has to come first.
    map();
    return name_column_;
}

void RowChecker::report(uint32_t line, const std::string &message)
{
    reports_.push_back({line, source_ + ":" + std::to_string(line) + ": " + message});
}

void RowChecker::bad_line(uint32_t line, const std::string &reason)
{
    report(line, reason);
    // A line that never became a row still takes a place in good_, which keeps the later verdicts
    // aligned with their rows.
    good_.push_back(0);
}

bool RowChecker::check(const Row &row, Request &request)
{
    const bool ok = [&] {
        // Calling map() here also refreshes name_column_, which the naming test below reads.
        if (!row_request(row, map(), raw_, request, column_, reason_)) {
            report(row.line, column_ + ": " + reason_);
            return false;
        }
        if (naming_) {
            const std::string_view name =
                name_column_ < 0 ? std::string_view() : row.text_of(static_cast<size_t>(name_column_));
            std::string fault = name_fault(name);
            // The emplace both tests and claims the name. A row that fails the UTF-8 test further
            // down has still claimed its name.
            if (fault.empty() && !names_.emplace(name).second)
                fault = shown(name) + " names an earlier row's image too";
            if (!fault.empty()) {
                report(row.line, *naming_ + ": " + fault);
                return false;
            }
        }
        if (format_ == Format::Jsonl)
            for (size_t c = 0; c < columns_.size(); ++c) {
                const Cell cell = row.cell(c);
                // Every CSV cell is a String and may hold bytes in another encoding; Number and
                // Json cells come from text that the JSON parser has accepted.
                if (cell.type == CellType::String && !json_can_write(row.text_of(cell))) {
                    report(row.line, columns_[c] + ": not valid UTF-8");
                    return false;
                }
            }
        return true;
    }();
    // A row can fail after row_request has filled the request, for example on a repeated image
    // name, and its key must not stay behind in the caller's request.
    if (!ok)
        wipe(request.new_key);
    good_.push_back(ok ? 1 : 0);
    return ok;
}

std::vector<Report> RowChecker::sorted_reports() const
{
    std::vector<Report> r = reports_;
    // The sort is stable, so two reports on the same line keep the order in which they were made.
    std::stable_sort(r.begin(), r.end(), [](const Report &x, const Report &y) { return x.line < y.line; });
    return r;
}

} // namespace talven_cli
