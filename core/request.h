// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The requests the companion makes codes for, and the checks of their fields:
// one set of rules for the command line and for every batch row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "secret.h"
#include "talven.h"

namespace talven_core {

enum class Kind : uint8_t { Id4, Id7, Light, SetKey, SetDefaultKey, Access };

// The fields a request may have, named as the batch columns are.
enum Field : unsigned {
    kId, kMode, kLevel, kValue, kNewKey, kIdent,
    kDatetime1, kDatetime2, kTime1, kTime2,
    kValue1, kValue2, kValue3, kValue4,
    kFieldCount
};
extern const char *const kFieldNames[kFieldCount];

// The one table of the kinds: each kind's name (a command, a batch row's
// kind), the record type its codes carry (QR_TYPE_*), what such a record is,
// and what the command makes.
struct KindInfo {
    Kind kind;
    const char *name;        // "id4", "id7", "light", "setkey", "setdefaultkey", "access"
    uint8_t record_type;     // QR_TYPE_*
    const char *record_noun; // "4-byte identifier", "key change", ...
    const char *command;     // the command's one-line description
};
extern const KindInfo kKinds[6];

const KindInfo &kind_info(Kind kind);
const char *kind_name(Kind kind);
bool parse_kind(std::string_view text, Kind &kind);
// The first kind whose codes carry record type `type` (setkey for a key
// change); null for a type no kind makes.
const KindInfo *kind_of_record(unsigned type);
extern const std::string kKindList; // the accepted names, for messages

// A field's text; empty when the field is absent.
using Fields = std::array<std::string_view, kFieldCount>;

struct Request {
    Kind kind;
    uint64_t id;   // id4, id7
    uint8_t mode;  // light
    uint8_t level; // light
    uint16_t value; // light, mode 3
    Key new_key;         // setkey
    uint32_t ident;      // access
    qr_useracc access;   // access: the four texts and values
};

struct Problem {
    Field field;
    std::string reason;
};

// Checks the fields that `kind` uses and fills `out`. A field the kind does not
// use must be empty. Strict by default: date-times and times must be real and
// in the form YYYY-MM-DDThh:mm:ss and hh:mm:ss, datetime2 not before datetime1.
// With `raw` the four texts go to the library as they are and only what the
// library refuses is refused. Returns false with `problem` set on the first
// field that fails.
bool check_request(Kind kind, const Fields &fields, bool raw, Request &out, Problem &problem);

// The request of fields that check_request took already, with the same
// `kind`: their values read again, none of them checked again (a batch's
// second reading of a row its first found good).
void checked_request(Kind kind, const Fields &fields, Request &out);

// What spreadsheet programs write for a date-time or a time that the form
// does not take, and how it differs: a one-digit hour ("8:00:00") or a blank
// between date and time ("2024-03-01 08:00:00"). "; write 'TEXT' (the
// difference)" when TEXT is a real moment, else empty. For a cell's refusal:
// the fields' own messages stay as the library's other front ends have them.
std::string spreadsheet_hint(Field field, std::string_view text);

// What deserves a second look in a checked access request, or empty: a window
// that has ended by `now` (a date-time YYYY-MM-DDThh:mm:ss), or one longer
// than a year. "column: reason", as a bad row's report. Date-times not in
// the form (--raw) are not judged.
std::string access_window_warning(const Request &request, std::string_view now);

// An unsigned number, decimal or 0x-hexadecimal, no sign, no blanks, at most
// `max`.
bool parse_number(std::string_view text, uint64_t max, uint64_t &value);

// 32 hex digits into 16 bytes. On failure an empty key and a reason that says
// what was found (the length, the position of the first non-hex character),
// never the text itself.
bool parse_key_text(std::string_view text, Key &key, std::string &reason);

// Whether `name` can name a key object that a run creates in a token: 1 to
// 64 characters, none of them a control character; the one rule for keygen,
// setkey and batch rows.
bool key_object_name(std::string_view name);
// What the refusal of another name says.
constexpr const char *kKeyObjectNameRule = "the name of a key object to create (1 to 64 printable characters)";

// A text for a message: quoted, cut to a readable length, control characters
// shown as '?' (see escape_controls).
std::string shown(std::string_view text);
// A message as a terminal should get it: every control character, C1 control
// and bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069: they would reorder what follows) as '?'.
std::string escape_controls(std::string_view text);

} // namespace talven_core
