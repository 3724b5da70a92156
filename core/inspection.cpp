// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "inspection.h"

#include <nlohmann/json.hpp>

#include <cstring>

#include "keys.h"
#include "text_forms.h"

namespace talven_core {

namespace {

// A JSON object written field by field into a secret buffer: the record and
// a carried key never pass through a JSON value or a string that grows. The
// same text nlohmann json's compact dump gives.
class JsonObject {
public:
    // The opening brace goes out at construction, but nothing writes the closing one on
    // destruction, so end() must be called once, after the last field.
    explicit JsonObject(SecretBytes &out) : out_(out) { out_.push_back('{'); }
    void number(const char *name, uint64_t value) { raw(name, std::to_string(value)); }
    // Text that needs no escapes (hex digits, names, times).
    void plain(const char *name, std::string_view text)
    {
        key(name);
        out_.push_back('"');
        out_.append(text);
        out_.push_back('"');
    }
    // Any text, escaped (invalid UTF-8 replaced).
    void text(const char *name, const std::string &text)
    {
        // The dump supplies the surrounding quotes itself, which is why its result goes through
        // raw() and not plain(). The text does pass through an ordinary JSON value here, so this
        // is no path for secrets.
        raw(name, nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    // `json` must already be a complete JSON value, since it is copied without quoting or
    // escaping.
    void raw(const char *name, std::string_view json)
    {
        key(name);
        out_.append(json);
    }
    void end() { out_.append("}\n"); }

private:
    void key(const char *name)
    {
        if (!first_)
            out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(name);
        out_.append("\":");
    }
    SecretBytes &out_;
    bool first_ = true;
};

} // namespace

// The calendar is checked only after a successful parse, so a parse error is the one reported when
// both rules are broken.
void Inspection::check()
{
    talven_dev_code &code = parsed[0];
    reason = talven_dev_parse(record.data(), &code, carried.data());
    if (reason == TALVEN_DEV_OK)
        reason = talven_dev_check_calendar(&code);
    if (!ok()) {
        why = talven_dev_reason_text(reason);
        // These two reasons are given without a position; for others code.at is appended, so an
        // `at` of 12 ends the text with " (byte 12)".
        if (reason != TALVEN_DEV_ERR_CALENDAR && reason != TALVEN_DEV_ERR_CIPHER)
            why += " (byte " + std::to_string(code.at) + ")";
    }
}

SecretString hex_bytes(const uint8_t *p, size_t n, const char *separator)
{
    static const char kHex[] = "0123456789ABCDEF";
    SecretString held;
    std::string &s = held.str();
    // Slightly more than needed: 4 bytes with a one-character separator reserve 12 characters and
    // use 11. A buffer that grew would leave a copy of the digits in freed memory.
    s.reserve(n * (2 + std::strlen(separator)));
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += separator;
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return held;
}

SecretString carried_key(const Inspection &v, bool clear, const char *separator)
{
    if (clear)
        return hex_bytes(v.carried.data(), v.carried.size(), separator);
    return SecretString(key_fingerprint(v.carried.data()));
}

// The caller keeps `from` + `n` within the record; it is not checked here. Masking follows the
// record's own type byte and not the verdict, so a key change that failed its check is masked too.
SecretString record_hex(const Inspection &v, bool clear, size_t from, size_t n, const char *separator)
{
    SecretString held = hex_bytes(v.r() + from, n, separator);
    if (clear || v.type() != TALVEN_DEV_TYPE_SETKEY)
        return held;
    constexpr size_t kKeyAt = 10; // bytes 10-25 of a key change
    // Each byte takes `step` characters in the text. With a one-character separator and `from` 8,
    // byte 10 starts at (10 - 8) * 3 = 6. Two characters replace two, so later positions stay
    // right and the buffer does not grow.
    const size_t step = 2 + std::strlen(separator);
    for (size_t i = from; i < from + n; ++i)
        if (i >= kKeyAt && i < kKeyAt + TALVEN_DEV_KEY_LEN)
            held.str().replace((i - from) * step, 2, "..");
    return held;
}

void inspection_json(const Inspection &v, bool clear_keys, SecretBytes &out)
{
    const talven_dev_code &code = v.code();
    const uint8_t *const r = v.r();
    JsonObject j(out);
    j.plain("kind", v.kind() != nullptr ? v.kind()->name : "unknown");
    j.plain("record", record_hex(v, clear_keys, 0, v.record.size(), "").str());
    j.plain("magic", hex_bytes(r, 4, "").str());
    j.number("ident", code.ident);
    j.number("type", v.type());
    j.number("len", v.len());
    // For an unknown type or a wrong magic the fields below are left out, while the raw record,
    // type and length above are still shown.
    if (v.fields()) {
        switch (code.type) {
        case TALVEN_DEV_TYPE_SETKEY:
            // A key is reported only from a record that passed every check; the other types show
            // their fields even when the verdict is "failed".
            if (v.ok())
                j.plain("key", carried_key(v, clear_keys, "").str());
            break;
        case TALVEN_DEV_TYPE_LIGHT:
            j.number("mode", code.light.mode);
            j.number("level", code.light.level);
            j.number("value", code.light.value);
            break;
        case TALVEN_DEV_TYPE_ID4:
        case TALVEN_DEV_TYPE_ID7:
            j.number("id", code.id);
            break;
        case TALVEN_DEV_TYPE_ACCESS:
            j.plain("datetime1", datetime_text(code.access.datetime1));
            j.plain("datetime2", datetime_text(code.access.datetime2));
            j.plain("time1", time_text(code.access.time1));
            j.plain("time2", time_text(code.access.time2));
            // Names the four numbers "value1" to "value4".
            for (int i = 0; i < 4; ++i)
                j.number(("value" + std::to_string(i + 1)).c_str(), code.access.value[i]);
            break;
        }
    }
    j.plain("verdict", v.ok() ? "ok" : "failed");
    // Success gives a bare JSON null, not the string "null", so a reader can tell it from a reason
    // in words.
    if (v.ok())
        j.raw("reason", "null");
    else
        j.text("reason", v.why);
    j.end();
}

} // namespace talven_core
