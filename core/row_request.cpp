// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "row_request.h"

#include "dialect.h"

namespace talven_core {

int column_of(const std::vector<std::string> &columns, std::string_view name)
{
    const std::string key = column_key(name);
    for (size_t i = 0; i < columns.size(); ++i)
        if (column_key(columns[i]) == key)
            return static_cast<int>(i);
    return -1;
}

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

bool row_request(const Row &row, const ColumnMap &map, bool raw, Request &request, std::string &column,
                 std::string &reason, bool new_key_names)
{
    const std::string_view kind_text = map.kind < 0 ? std::string_view() : row.text_of(static_cast<size_t>(map.kind));
    Kind kind;
    // Kinds are matched as header names are: ignoring case and surrounding
    // blanks (" ID4" is id4).
    if (!parse_kind(column_key(kind_text), kind)) {
        column = "kind";
        reason = kind_text.empty() ? std::string("missing; expected ") + kKindList
                                   : std::string("expected ") + kKindList + ", got " + shown(kind_text);
        return false;
    }
    Fields fields{};
    for (unsigned i = 0; i < map.present; ++i)
        fields[map.present_field[i]] = row.text_of(map.present_column[i]);
    if (new_key_names && kind == Kind::SetKey) {
        const std::string_view name = fields[kNewKey];
        bool printable = !name.empty() && name.size() <= 64;
        for (char c : name)
            printable = printable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        if (!printable) {
            column = kFieldNames[kNewKey];
            reason = "expected the name of a key object to create (1 to 64 printable characters), got " +
                     shown(name);
            return false;
        }
        fields[kNewKey] = "00000000000000000000000000000000"; // the other fields checked as ever
    }
    Problem problem;
    if (check_request(kind, fields, raw, request, problem))
        return true;
    column = kFieldNames[problem.field];
    reason = std::move(problem.reason);
    if (!raw)
        reason += spreadsheet_hint(problem.field, fields[problem.field]);
    return false;
}

} // namespace talven_core
