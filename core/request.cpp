// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "request.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>


namespace talven_core {

const char *const kFieldNames[kFieldCount] = {
    "id", "mode", "level", "value", "new_key", "ident",
    "datetime1", "datetime2", "time1", "time2",
    "value1", "value2", "value3", "value4",
};

// kind_info uses the Kind value as an index, so the rows must stay in the order of the enum. Two
// rows share QR_TYPE_SETKEY, and their order decides which one kind_of_record finds.
const KindInfo kKinds[6] = {
    {Kind::Id4, "id4", QR_TYPE_ID4, "4-byte identifier", "4-byte identifier code"},
    {Kind::Id7, "id7", QR_TYPE_ID7, "7-byte identifier", "7-byte identifier code"},
    {Kind::Light, "light", QR_TYPE_LIGHT, "light configuration", "light configuration code"},
    {Kind::SetKey, "setkey", QR_TYPE_SETKEY, "key change", "key-change code carrying a new key"},
    {Kind::SetDefaultKey, "setdefaultkey", QR_TYPE_SETKEY, "key change",
     "key-change code carrying this build's default key"},
    {Kind::Access, "access", QR_TYPE_ACCESS, "access", "access code"},
};

// "id4, id7, ... or access".
const std::string kKindList = [] {
    std::string list;
    // The separator goes before each name: none before the first, " or " before the last, a comma
    // before the others.
    for (size_t i = 0; i < std::size(kKinds); ++i)
        list += std::string(i == 0 ? "" : i + 1 == std::size(kKinds) ? " or " : ", ") + kKinds[i].name;
    return list;
}();

namespace {

// Which fields each kind reads (bit per Field).
constexpr uint32_t bit(Field f) { return 1u << f; }
// Indexed by Kind in check_request, so the order must match the enum. A field whose bit is missing
// must be empty in the request; the row of 0 therefore accepts no field at all.
constexpr uint32_t kUses[] = {
    bit(kId),
    bit(kId),
    bit(kMode) | bit(kLevel) | bit(kValue),
    bit(kNewKey),
    0,
    bit(kIdent) | bit(kDatetime1) | bit(kDatetime2) | bit(kTime1) | bit(kTime2) | bit(kValue1) |
        bit(kValue2) | bit(kValue3) | bit(kValue4),
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit, so callers must test the sign before they shift or
// combine the result.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two decimal digits at p (already checked to be digits).
unsigned two(const char *p) { return static_cast<unsigned>((p[0] - '0') * 10 + (p[1] - '0')); }

// 2000 is a leap year by the last test, while 1900 fails both.
bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must already be known to be 1 to 12, as it indexes the table; datetime_fault checks it
// first.
unsigned days_in(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// "hh:mm:ss" at p, whose form is already checked; empty when real.
std::string time_fault(const char *p)
{
    // The offsets step over the colons. Only the ranges are tested here, so a leap second written
    // as 60 is refused.
    const unsigned h = two(p), m = two(p + 3), s = two(p + 6);
    if (h > 23)
        return "hour " + std::to_string(h) + " is not 0-23";
    if (m > 59)
        return "minute " + std::to_string(m) + " is not 0-59";
    if (s > 59)
        return "second " + std::to_string(s) + " is not 0-59";
    return {};
}

// The length test comes first and keeps the indexing in range. time_fault depends on this check,
// since it reads eight characters without looking at their form.
bool time_form(std::string_view t)
{
    return t.size() == 8 && digit(t[0]) && digit(t[1]) && t[2] == ':' && digit(t[3]) &&
           digit(t[4]) && t[5] == ':' && digit(t[6]) && digit(t[7]);
}

const char *const kDatetimeForm = "YYYY-MM-DDThh:mm:ss";
const char *const kTimeForm = "hh:mm:ss";

std::string datetime_fault(std::string_view t);
std::string time_text_fault(std::string_view t);

std::string spreadsheet_hint(std::string_view t, bool with_date)
{
    std::string fixed(t), differences;
    auto add = [&](const char *what) { differences += (differences.empty() ? "" : " and ") + std::string(what); };
    if (with_date) {
        if (fixed.size() < 11 || fixed[10] != ' ')
            return {};
        fixed[10] = 'T';
        add("a 'T' between date and time, not a blank");
    }
    const size_t time_at = with_date ? 11 : 0;
    if (fixed.size() == time_at + 7 && digit(fixed[time_at]) && fixed[time_at + 1] == ':') {
        fixed.insert(time_at, 1, '0');
        add("the hour in two digits");
    }
    if (differences.empty() || !(with_date ? datetime_fault(fixed) : time_text_fault(fixed)).empty())
        return {};
    return "; write " + shown(fixed) + " (" + differences + ")";
}

// Empty when `t` is a real date-time in the form YYYY-MM-DDThh:mm:ss.
std::string datetime_fault(std::string_view t)
{
    // Built up front because each failure below starts with it; the range checks then append the
    // exact cause.
    const std::string expected = std::string("expected a date-time ") + kDatetimeForm + ", got " + shown(t);
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T')
        return expected;
    // The date's digit positions, between the separators tested above. The time part after the T
    // is left to time_form.
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!digit(t[i]))
            return expected;
    if (!time_form(t.substr(11)))
        return expected;
    // Two digits at a time: "2026" is 20 * 100 + 26.
    const unsigned year = two(t.data()) * 100 + two(t.data() + 2);
    const unsigned month = two(t.data() + 5), day = two(t.data() + 8);
    if (year == 0)
        return expected + ": year 0000 does not exist";
    if (month < 1 || month > 12)
        return expected + ": month " + std::to_string(month) + " is not 1-12";
    // The month is valid by now, so days_in can be called. 2023-02-29 ends in "day 29 is not 1-28
    // in 2023-02".
    if (day < 1 || day > days_in(year, month))
        return expected + ": day " + std::to_string(day) + " is not 1-" +
               std::to_string(days_in(year, month)) + " in " + std::string(t.substr(0, 7));
    const std::string fault = time_fault(t.data() + 11);
    return fault.empty() ? fault : expected + ": " + fault;
}

std::string time_text_fault(std::string_view t)
{
    const std::string expected = std::string("expected a time ") + kTimeForm + ", got " + shown(t);
    if (!time_form(t))
        return expected;
    const std::string fault = time_fault(t.data());
    return fault.empty() ? fault : expected + ": " + fault;
}

// Clears the whole field first, so no earlier bytes remain after the text. There is no bounds
// check here: text must be shorter than size for the field to end in a NUL byte. In raw mode
// check_request tests that, otherwise the checked form fixes the length at 19 or 8.
void copy_text(char *field, size_t size, std::string_view text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
}

// Bundles the fields and the caller's Problem for the length of one check_request call. Its
// methods return false once they have filled in the problem, so a caller can return at once and
// the first fault is the one reported.
struct Checker {
    const Fields &f;
    Problem &problem;

    bool fail(Field field, std::string reason)
    {
        problem.field = field;
        problem.reason = std::move(reason);
        return false;
    }
    // Tells an empty field from one that does not parse, so the message can say "missing" or quote
    // the text. v keeps its old value on failure.
    bool number(Field field, uint64_t max, uint64_t &v, const char *accepted)
    {
        if (f[field].empty())
            return fail(field, std::string("missing; expected ") + accepted);
        if (parse_number(f[field], max, v))
            return true;
        return fail(field, std::string("expected ") + accepted + ", got " + shown(f[field]));
    }
    // Checks presence only; the form is left to the caller. fail runs only when the field is
    // empty, and its false becomes the result.
    bool required(Field field, const char *accepted)
    {
        return !f[field].empty() || fail(field, std::string("missing; expected ") + accepted);
    }
};

} // namespace

std::string spreadsheet_hint(Field field, std::string_view text)
{
    if (field != kDatetime1 && field != kDatetime2 && field != kTime1 && field != kTime2)
        return {};
    return spreadsheet_hint(text, field == kDatetime1 || field == kDatetime2);
}

std::string access_window_warning(const Request &request, std::string_view now)
{
    if (request.kind != Kind::Access)
        return {};
    const std::string_view from(request.access.datetime1), to(request.access.datetime2);
    if (!datetime_fault(from).empty() || !datetime_fault(to).empty())
        return {};
    // In this form the text's order is the calendar's.
    if (to < now)
        return "datetime2: the access window ended at " + std::string(to) + ", before now (" + std::string(now) + ")";
    std::string year_on(from);
    const unsigned next = (two(from.data()) * 100 + two(from.data() + 2)) + 1;
    if (next <= 9999) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04u", next);
        year_on.replace(0, 4, digits);
        if (to > year_on)
            return "datetime2: the access window is longer than a year (" + std::string(from) + " to " +
                   std::string(to) + ")";
    }
    return {};
}

const KindInfo &kind_info(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

const char *kind_name(Kind kind) { return kind_info(kind).name; }

// The match is exact, including case, and kind is left alone when no name fits.
bool parse_kind(std::string_view text, Kind &kind)
{
    for (const KindInfo &k : kKinds)
        if (text == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

// Returns the first row with this record type. For QR_TYPE_SETKEY that is SetKey and never
// SetDefaultKey, since a record type alone cannot tell them apart. Null means an unknown type.
const KindInfo *kind_of_record(unsigned type)
{
    for (const KindInfo &k : kKinds)
        if (k.record_type == type)
            return &k;
    return nullptr;
}

// Accepts decimal digits, or hex digits after 0x or 0X, with no sign or spaces. value is written
// only on success.
bool parse_number(std::string_view t, uint64_t max, uint64_t &value)
{
    uint64_t v = 0;
    // A bare "0x" is too short for this branch and fails in the decimal one at the x.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.remove_prefix(2);
        for (char c : t) {
            const int h = hex_value(c);
            // If v is above max >> 4, one more digit must exceed max, so it stops before shifting.
            // With max 500, "0x1F5" passes here, as 31 is not above 31, and the final comparison
            // rejects 501.
            if (h < 0 || v > (max >> 4))
                return false;
            v = v << 4 | static_cast<uint64_t>(h);
        }
    } else {
        if (t.empty())
            return false;
        for (char c : t) {
            // The same early stop in decimal: with max 500 the limit is 50, so "5000" stops at its
            // fourth digit, while "501" gets through and is rejected at the end.
            if (!digit(c) || v > max / 10)
                return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
    }
    if (v > max)
        return false;
    value = v;
    return true;
}

namespace {

// Key text into key bytes one byte at a time, straight into the Key: a
// vectorized loop would leave the key in vector registers and in their spills
// on the stack, where no type wipes it. The position of the first character
// that is not a hex digit (counting from 1), or 0.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noinline, optimize("no-tree-vectorize")))
#elif defined(__clang__)
__attribute__((noinline))
#endif
size_t decode_key(std::string_view t, Key &key)
{
#if defined(__clang__)
#pragma clang loop vectorize(disable) interleave(disable)
#endif
    // Reads 32 characters without a length check, which parse_key_text makes beforehand. A bad
    // second digit at i = 3 returns 8. The bytes before it are already in the key by then.
    for (size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(t[2 * i]), lo = hex_value(t[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return 2 * i + (hi < 0 ? 1 : 2);
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}

} // namespace

bool parse_key_text(std::string_view t, Key &key, std::string &reason)
{
    // Cleared first, so a failure on length does not leave an earlier key in place.
    key = Key{};
    if (t.size() != 32) {
        reason = "expected 32 hex digits, found " + std::to_string(t.size()) + " characters";
        return false;
    }
    if (const size_t bad = decode_key(t, key); bad != 0) {
        // Removes the bytes decoded before the bad character, so a failed parse leaves no partial
        // key.
        key = Key{};
        reason = "expected 32 hex digits, character " + std::to_string(bad) + " is not a hex digit";
        return false;
    }
    return true;
}

bool key_object_name(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

namespace {

// The length of the control that starts `t` (0: none).
size_t control_at(std::string_view t)
{
    const auto b = [&](size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
    if (b(0) < 0x20 || b(0) == 0x7F)
        return 1;
    if ((b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) || (b(0) == 0xD8 && b(1) == 0x9C))
        return 2;
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE)))
        return 3;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9)
        return 3;
    return 0;
}

} // namespace

std::string escape_controls(std::string_view t)
{
    std::string s;
    s.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        const size_t n = control_at(t.substr(i));
        s += n != 0 ? '?' : t[i];
        i += n != 0 ? n : 1;
    }
    return s;
}

std::string shown(std::string_view t)
{
    constexpr size_t kMax = 40;
    std::string s(1, '\'');
    s += escape_controls(t.substr(0, kMax));
    if (t.size() > kMax)
        s += "...";
    s += '\'';
    return s;
}

// Refuses fields the kind does not use, then checks the ones it does and converts them into out.
// It stops at the first fault, described in problem, and out may be partly filled by then, so it
// counts only when the result is true. raw matters for Kind::Access alone.
bool check_request(Kind kind, const Fields &f, bool raw, Request &out, Problem &problem)
{
    Checker c{f, problem};
    const uint32_t uses = kUses[static_cast<int>(kind)];
    // A filled field that would have no effect is an error and not silently dropped: a level given
    // with id4 reports "not used by id4; leave it empty".
    for (unsigned i = 0; i < kFieldCount; ++i)
        if (!(uses & (1u << i)) && !f[static_cast<size_t>(i)].empty())
            return c.fail(static_cast<Field>(i),
                          std::string("not used by ") + kind_name(kind) + "; leave it empty");
    out.kind = kind;
    uint64_t v = 0;
    switch (kind) {
    case Kind::Id4:
        if (!c.number(kId, 0xFFFFFFFFu, v, "a number from 0 to 4294967295"))
            return false;
        out.id = v;
        return true;
    case Kind::Id7:
        if (!c.number(kId, 0x00FFFFFFFFFFFFFFull, v, "a number from 0 to 72057594037927935 (56 bits)"))
            return false;
        out.id = v;
        return true;
    case Kind::Light:
        if (!c.required(kMode, "1, 2 or 3"))
            return false;
        // The upper limit is enforced by parse_number, so only 0 has to be excluded separately.
        if (!parse_number(f[kMode], 3, v) || v == 0)
            return c.fail(kMode, "expected 1, 2 or 3, got " + shown(f[kMode]));
        out.mode = static_cast<uint8_t>(v);
        if (!c.number(kLevel, 2, v, "0, 1 or 2"))
            return false;
        out.level = static_cast<uint8_t>(v);
        // Stays 0 in modes 1 and 2: a value given there must still be a valid number, but it is
        // not stored.
        out.value = 0;
        if (out.mode == 3) {
            if (!c.number(kValue, 500, v, "a number from 100 to 500 in mode 3"))
                return false;
            // number only knows an upper limit, so 99 gets past it and is refused here.
            if (v < 100)
                return c.fail(kValue, "expected a number from 100 to 500 in mode 3, got " + shown(f[kValue]));
            out.value = static_cast<uint16_t>(v);
        } else if (!f[kValue].empty() &&
                   !c.number(kValue, 65535, v, "a number from 0 to 65535 (modes 1 and 2 ignore it)")) {
            return false;
        }
        return true;
    case Kind::SetKey: {
        // Without this test an empty key would be reported as a wrong length and not as missing.
        if (!c.required(kNewKey, "32 hex digits"))
            return false;
        std::string reason;
        if (!parse_key_text(f[kNewKey], out.new_key, reason))
            return c.fail(kNewKey, reason);
        // The message for a bad key gives a length or a position and does not quote the key text.
        return true;
    }
    case Kind::SetDefaultKey:
        return true;
    case Kind::Access:
        // The other cases return inside the switch, so the code after it handles Access only.
        break;
    }

    if (!c.number(kIdent, 0xFFFFFFFFu, v, "a number from 0 to 4294967295"))
        return false;
    out.ident = static_cast<uint32_t>(v);
    qr_useracc &u = out.access;
    struct Text {
        Field field;
        char *dest;
        size_t size;
        bool datetime;
    };
    // Links each text field to its place in the access record. The order is also the order in
    // which faults are reported.
    const Text texts[] = {
        {kDatetime1, u.datetime1, sizeof u.datetime1, true},
        {kDatetime2, u.datetime2, sizeof u.datetime2, true},
        {kTime1, u.time1, sizeof u.time1, false},
        {kTime2, u.time2, sizeof u.time2, false},
    };
    for (const Text &t : texts) {
        if (!c.required(t.field, t.datetime ? "a date-time YYYY-MM-DDThh:mm:ss" : "a time hh:mm:ss"))
            return false;
        const std::string_view text = f[t.field];
        if (raw) {
            // Raw text skips the form checks, but it must leave room for the closing NUL, because
            // copy_text does not test the length.
            if (text.size() >= t.size)
                return c.fail(t.field, "longer than " + std::to_string(t.size - 1) + " characters");
        } else {
            const std::string fault = t.datetime ? datetime_fault(text) : time_text_fault(text);
            if (!fault.empty())
                return c.fail(t.field, fault);
        }
        copy_text(t.dest, t.size, text);
    }
    // Fixed width: the texts compare as the date-times do.
    if (!raw && f[kDatetime2] < f[kDatetime1])
        return c.fail(kDatetime2, shown(f[kDatetime2]) + " is earlier than datetime1 " + shown(f[kDatetime1]));
    uint16_t *values[] = {&u.value1, &u.value2, &u.value3, &u.value4};
    for (int i = 0; i < 4; ++i) {
        // Needs kValue1 to kValue4 to be consecutive in Field, in the order of the values array.
        const Field field = static_cast<Field>(kValue1 + static_cast<unsigned>(i));
        // An empty value means 0. Without the reset it would take the number parsed before it, for
        // the first one the ident.
        v = 0;
        if (!f[field].empty() && !c.number(field, 65535, v, "a number from 0 to 65535"))
            return false;
        *values[i] = static_cast<uint16_t>(v);
    }
    if (raw) {
        // A failed conversion leaves the config bytes of every field before the
        // failing one written and the rest as they were: that names the field.
        qr_useracc probe = u;
        qr_configacc config;
        // Fills the config with a marker byte, so bytes the conversion did not reach can be
        // recognised afterwards.
        std::memset(&config, 0xEE, sizeof config);
        // Raw texts have had only their length checked, so a trial conversion decides whether the
        // library can read them. It works on a copy and its output is dropped; only the result and
        // the marker bytes are used.
        if (qr_useracc_to_configacc(&probe, &config) != QR_OK) {
            // The last byte of each field's config bytes.
            const auto *b = reinterpret_cast<const uint8_t *>(&config);
            const struct {
                Field field;
                size_t last;
            } converted[] = {
                {kDatetime1, offsetof(qr_configacc, datetime1) + sizeof config.datetime1 - 1},
                {kDatetime2, offsetof(qr_configacc, datetime2) + sizeof config.datetime2 - 1},
                {kTime1, offsetof(qr_configacc, time1) + sizeof config.time1 - 1},
            };
            // The fallback when the three fields before it were all converted, which leaves only
            // the fourth.
            Field field = kTime2;
            // The first field whose last byte still holds the marker is the one that failed. If
            // datetime1 was written and datetime2 was not, the loop stops at datetime2.
            for (const auto &step : converted)
                if (b[step.last] == 0xEE) {
                    field = step.field;
                    break;
                }
            // The choice of form relies on both date-time fields coming before the time fields in
            // Field.
            return c.fail(field, std::string("the library cannot read ") + shown(f[field]) + " (form " +
                                     (field <= kDatetime2 ? kDatetimeForm : kTimeForm) + ")");
        }
    }
    return true;
}

void checked_request(Kind kind, const Fields &f, Request &out)
{
    const auto number = [&](Field field) {
        uint64_t v = 0;
        if (!f[field].empty())
            parse_number(f[field], UINT64_MAX, v);
        return v;
    };
    out.kind = kind;
    switch (kind) {
    case Kind::Id4:
    case Kind::Id7:
        out.id = number(kId);
        return;
    case Kind::Light:
        out.mode = static_cast<uint8_t>(number(kMode));
        out.level = static_cast<uint8_t>(number(kLevel));
        out.value = out.mode == 3 ? static_cast<uint16_t>(number(kValue)) : 0; // modes 1 and 2 ignore it
        return;
    case Kind::SetKey:
        out.new_key = Key{};
        decode_key(f[kNewKey], out.new_key);
        return;
    case Kind::SetDefaultKey:
        return;
    case Kind::Access:
        break;
    }
    out.ident = static_cast<uint32_t>(number(kIdent));
    qr_useracc &u = out.access;
    copy_text(u.datetime1, sizeof u.datetime1, f[kDatetime1]);
    copy_text(u.datetime2, sizeof u.datetime2, f[kDatetime2]);
    copy_text(u.time1, sizeof u.time1, f[kTime1]);
    copy_text(u.time2, sizeof u.time2, f[kTime2]);
    u.value1 = static_cast<uint16_t>(number(kValue1));
    u.value2 = static_cast<uint16_t>(number(kValue2));
    u.value3 = static_cast<uint16_t>(number(kValue3));
    u.value4 = static_cast<uint16_t>(number(kValue4));
}

} // namespace talven_core
