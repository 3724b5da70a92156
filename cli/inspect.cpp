// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// inspect: decrypts a code with the context key and checks it with the device
// decoder, as a device would; prints the record, its fields and the verdict.
#include "inspect.h"

#include <CLI/CLI.hpp>
#include <mbedtls/aes.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "request.h"
#include "errors.h"
#include "io.h"
#include "keys.h"
#include "secret.h"
#include "text_forms.h"
#include "talven.h"
#include "talven_device.h"

namespace talven_cli {

namespace {

// Of the decrypted record: held as a secret, its room reserved up front so
// that it never grows.
SecretString hex_bytes(const uint8_t *p, size_t n, const char *separator = " ")
{
    static const char kHex[] = "0123456789ABCDEF";
    SecretString held;
    std::string &s = held.str();
    s.reserve(n * (2 + std::strlen(separator)));
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += separator;
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return held;
}

// A JSON object written field by field into a secret buffer: the record and
// a carried key never pass through a JSON value or a string that grows. The
// same text nlohmann json's compact dump gives.
class JsonObject {
public:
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
        raw(name, nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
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

// The code's text: the argument, or standard input for "-" (white space around
// it ignored, at most 4 KiB read).
std::string code_text(const std::string &arg)
{
    if (arg != "-") {
        // One line ending, as a copied line may carry.
        std::string_view t = arg;
        if (!t.empty() && t.back() == '\n')
            t.remove_suffix(1);
        if (!t.empty() && t.back() == '\r')
            t.remove_suffix(1);
        return std::string(t);
    }
    std::string text = read_all("-", "CODE", 4096);
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

struct AesDecrypt {
    mbedtls_aes_context aes;
    explicit AesDecrypt(const Key &key)
    {
        mbedtls_aes_init(&aes);
        if (mbedtls_aes_setkey_dec(&aes, key.data(), 128) != 0)
            throw Failure{"cannot set up the decryption key"};
    }
    ~AesDecrypt() { mbedtls_aes_free(&aes); }
    AesDecrypt(const AesDecrypt &) = delete;
    AesDecrypt &operator=(const AesDecrypt &) = delete;
};

} // namespace

void setup(CLI::App &app, InspectOptions &o)
{
    app.add_option("CODE", o.code, "96 hex digits ('-': read from standard input)")->required()->type_name("");
    setup(app, o.key);
    app.add_flag("--json", o.json, "one JSON object: the kind, every field, the verdict and the reason");
    app.add_flag("--clear-keys", o.clear_keys,
                 "show a carried key (setkey) as it is; by default only its fingerprint, sha256:XXXXXXXX");
}

namespace {

// The 48 bytes of the code's text, or a usage error that says what is wrong
// with the text.
void sealed_bytes(const std::string &text, uint8_t (&sealed)[TALVEN_DEV_CODE_LEN])
{
    const int form = talven_dev_text_to_bytes(text.data(), text.size(), sealed);
    if (form == TALVEN_DEV_ERR_TEXT_LENGTH)
        throw UsageError{"CODE: expected 96 hex digits, found " + std::to_string(text.size()) + " characters"};
    if (form != TALVEN_DEV_OK) {
        size_t at = 0;
        while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])))
            ++at;
        throw UsageError{"CODE: expected 96 hex digits, character " + std::to_string(at + 1) +
                         " is not a hex digit"};
    }
}

// What the device makes of a code. The record and what is read from it (a
// carried key among it) are secrets: they wipe themselves however inspect
// ends.
struct Reading {
    SecretArray<uint8_t, TALVEN_DEV_CODE_LEN> record;
    SecretArray<talven_dev_code, 1> parsed;
    SecretArray<uint8_t, TALVEN_DEV_KEY_LEN> carried;
    int reason = TALVEN_DEV_OK;
    std::string why; // the reason in words, when the check failed

    const uint8_t *r() const { return record.data(); }
    const talven_dev_code &code() const { return parsed[0]; }
    bool ok() const { return reason == TALVEN_DEV_OK; }
    const KindInfo *kind() const { return kind_of_record(code().type); }
    // The fields are read only from a record of a known type whose magic is
    // right; the record type and length bytes are shown as they are.
    bool fields() const { return kind() != nullptr && reason != TALVEN_DEV_ERR_MAGIC; }
    unsigned type() const { return record[offsetof(qr_code, type)]; }
    unsigned len() const { return record[offsetof(qr_code, len)]; }
};

// Decrypts with the context key (in memory, or block by block in a token) and
// checks the record as a device does.
void read_code(const InspectOptions &a, const uint8_t (&sealed)[TALVEN_DEV_CODE_LEN], Reading &v)
{
    uint8_t *const r = v.record.data();
    if (token_key(a.key)) {
        const std::unique_ptr<BlockDecrypter> token = token_decrypter(*a.key.key_uri, "--key", token_options(a.key));
        if (talven_dev_decrypt(BlockDecrypter::call, token.get(), sealed, r) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    } else {
        const Key key = context_key(a.key);
        AesDecrypt aes(key);
        if (talven_dev_decrypt(talven_dev_mbedtls_block, &aes.aes, sealed, r) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    }
    talven_dev_code &code = v.parsed[0];
    v.reason = talven_dev_parse(r, &code, v.carried.data());
    if (v.reason == TALVEN_DEV_OK)
        v.reason = talven_dev_check_calendar(&code);
    if (!v.ok()) {
        v.why = talven_dev_reason_text(v.reason);
        if (v.reason != TALVEN_DEV_ERR_CALENDAR && v.reason != TALVEN_DEV_ERR_CIPHER)
            v.why += " (byte " + std::to_string(code.at) + ")";
    }
}

// A carried key as shown: its fingerprint, or with --clear-keys its hex.
SecretString carried_key(const Reading &v, bool clear, const char *separator)
{
    if (clear)
        return hex_bytes(v.carried.data(), v.carried.size(), separator);
    return SecretString(key_fingerprint(v.carried.data()));
}

// `n` bytes of the record from `from`, in hex. The bytes of a carried key
// show as ".." unless it is shown in clear.
SecretString record_hex(const Reading &v, bool clear, size_t from, size_t n, const char *separator)
{
    SecretString held = hex_bytes(v.r() + from, n, separator);
    if (clear || v.type() != TALVEN_DEV_TYPE_SETKEY)
        return held;
    constexpr size_t kKeyAt = 10; // bytes 10-25 of a key change
    const size_t step = 2 + std::strlen(separator);
    for (size_t i = from; i < from + n; ++i)
        if (i >= kKeyAt && i < kKeyAt + TALVEN_DEV_KEY_LEN)
            held.str().replace((i - from) * step, 2, "..");
    return held;
}

void write_json(const Reading &v, bool clear_keys, SecretBytes &out)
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
    if (v.fields()) {
        switch (code.type) {
        case TALVEN_DEV_TYPE_SETKEY:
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
            for (int i = 0; i < 4; ++i)
                j.number(("value" + std::to_string(i + 1)).c_str(), code.access.value[i]);
            break;
        }
    }
    j.plain("verdict", v.ok() ? "ok" : "failed");
    if (v.ok())
        j.raw("reason", "null");
    else
        j.text("reason", v.why);
    j.end();
}

void write_text(const Reading &v, bool clear_keys, SecretBytes &out)
{
    const talven_dev_code &code = v.code();
    const uint8_t *const r = v.r();
    SecretArray<char, 128> line;
    auto add = [&](const char *format, auto... values) {
        const int n = std::snprintf(line.data(), line.size(), format, values...);
        out.append(line.data(), std::min(static_cast<size_t>(n < 0 ? 0 : n), line.size() - 1));
    };
    add("record   %s\n", record_hex(v, clear_keys, 0, 16, " ").str().c_str());
    add("         %s\n", record_hex(v, clear_keys, 16, 16, " ").str().c_str());
    add("         %s\n", record_hex(v, clear_keys, 32, 16, " ").str().c_str());
    add("magic    %s\n", hex_bytes(r, 4).str().c_str());
    add("ident    0x%08" PRIX32 " (%" PRIu32 ")\n", code.ident, code.ident);
    const KindInfo *type_kind = kind_of_record(v.type());
    add("type     %u (%s)\n", v.type(), type_kind != nullptr ? type_kind->record_noun : "unknown");
    add("len      %u\n", v.len());
    if (v.fields()) {
        switch (code.type) {
        case TALVEN_DEV_TYPE_SETKEY:
            if (v.ok())
                add("key      %s\n", carried_key(v, clear_keys, " ").str().c_str());
            break;
        case TALVEN_DEV_TYPE_LIGHT:
            add("mode     %u\nlevel    %u\nvalue    %u\n", static_cast<unsigned>(code.light.mode),
                static_cast<unsigned>(code.light.level), static_cast<unsigned>(code.light.value));
            break;
        case TALVEN_DEV_TYPE_ID4:
            add("id       %" PRIu64 "\n", code.id);
            break;
        case TALVEN_DEV_TYPE_ID7:
            add("id       %" PRIu64 " (0x%014" PRIX64 ")\n", code.id, code.id);
            break;
        case TALVEN_DEV_TYPE_ACCESS:
            add("datetime1 %s\ndatetime2 %s\n", datetime_text(code.access.datetime1).c_str(),
                datetime_text(code.access.datetime2).c_str());
            add("time1    %s\ntime2    %s\n", time_text(code.access.time1).c_str(),
                time_text(code.access.time2).c_str());
            for (int i = 0; i < 4; ++i)
                add("value%d   %u\n", i + 1, static_cast<unsigned>(code.access.value[i]));
            break;
        }
    }
    out.append(v.ok() ? std::string("check    ok\n") : "check    FAILED: " + v.why + "\n");
}

} // namespace

int run(const InspectOptions &a)
{
    if (a.code == "-" && a.key.key_file == "-")
        throw UsageError{"--key-file and CODE: only one of them can read standard input"};
    uint8_t sealed[TALVEN_DEV_CODE_LEN];
    sealed_bytes(code_text(a.code), sealed);
    Reading v;
    read_code(a, sealed, v);
    SecretBytes out;
    if (a.json)
        write_json(v, a.clear_keys, out);
    else
        write_text(v, a.clear_keys, out);
    standard_output().write(out.data(), out.size());
    standard_output().flush();
    // Once the work is done: a failure stays the one line it is.
    if (a.code != "-")
        std::fprintf(stderr, "talven inspect: warning: a code on the command line can be read by other users of "
                             "this machine (process list, shell history); give it on standard input: "
                             "talven inspect -\n");
    return v.ok() ? kExitOk : kExitFailed;
}

} // namespace talven_cli
