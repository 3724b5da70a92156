// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "row_request.h"

#include "dialect.h"

namespace talven_core {

namespace {

// The kind and the fields of a row; false when its kind is none.
bool row_fields(const Row &row, const ColumnMap &map, Kind &kind, Fields &fields)
{
    const std::string_view kind_text = map.kind < 0 ? std::string_view() : row.text_of(static_cast<size_t>(map.kind));
    // Kinds are matched as header names are: ignoring case and surrounding
    // blanks (" ID4" is id4).
    if (!parse_kind(column_key(kind_text), kind))
        return false;
    fields = Fields{};
    for (unsigned i = 0; i < map.present; ++i)
        fields[map.present_field[i]] = row.text_of(map.present_column[i]);
    return true;
}

// A setkey row's new_key cell names a key object to create: the request
// carries no key yet (the zero key stands in for it).
constexpr std::string_view kNoKeyYet = "00000000000000000000000000000000";

} // namespace

void good_row_request(const Row &row, const ColumnMap &map, Request &request, bool new_key_names)
{
    Kind kind = Kind::Id4;
    Fields fields;
    row_fields(row, map, kind, fields);
    if (new_key_names && kind == Kind::SetKey)
        fields[kNewKey] = kNoKeyYet;
    checked_request(kind, fields, request);
}

bool row_request(const Row &row, const ColumnMap &map, bool raw, Request &request, std::string &column,
                 std::string &reason, bool new_key_names)
{
    Kind kind;
    Fields fields;
    if (!row_fields(row, map, kind, fields)) {
        const std::string_view kind_text =
            map.kind < 0 ? std::string_view() : row.text_of(static_cast<size_t>(map.kind));
        column = "kind";
        reason = kind_text.empty() ? std::string("missing; expected ") + kKindList
                                   : std::string("expected ") + kKindList + ", got " + shown(kind_text);
        return false;
    }
    if (new_key_names && kind == Kind::SetKey) {
        const std::string_view name = fields[kNewKey];
        if (!key_object_name(name)) {
            column = kFieldNames[kNewKey];
            reason = std::string("expected ") + kKeyObjectNameRule + ", got " + shown(name);
            return false;
        }
        fields[kNewKey] = kNoKeyYet; // the other fields checked as ever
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
