// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// inspect: decrypts a code with the context key and checks it with the device
// decoder, as a device would; prints the record, its fields and the verdict.
#include "inspect.h"

#include <CLI/CLI.hpp>
#include <mbedtls/aes.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "request.h"
#include "errors.h"
#include "io.h"
#include "wipe.h"
#include "talven_device.h"

namespace talven_cli {

namespace {

const char *type_name(int type)
{
    switch (type) {
    case TALVEN_DEV_TYPE_SETKEY: return "key change";
    case TALVEN_DEV_TYPE_LIGHT: return "light configuration";
    case TALVEN_DEV_TYPE_ID4: return "4-byte identifier";
    case TALVEN_DEV_TYPE_ID7: return "7-byte identifier";
    case TALVEN_DEV_TYPE_ACCESS: return "access";
    default: return "unknown";
    }
}

const char *kind_of(int type)
{
    switch (type) {
    case TALVEN_DEV_TYPE_SETKEY: return "setkey";
    case TALVEN_DEV_TYPE_LIGHT: return "light";
    case TALVEN_DEV_TYPE_ID4: return "id4";
    case TALVEN_DEV_TYPE_ID7: return "id7";
    case TALVEN_DEV_TYPE_ACCESS: return "access";
    default: return "unknown";
    }
}

std::string hex_bytes(const uint8_t *p, size_t n, const char *separator = " ")
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += separator;
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

std::string time_text(const talven_dev_time &t)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second);
    return b;
}

std::string datetime_text(const talven_dev_datetime &d)
{
    char b[16];
    std::snprintf(b, sizeof b, "%04u-%02u-%02uT", d.year, d.month, d.day);
    return b + time_text(d.time);
}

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
}

int run(const InspectOptions &a)
{
    if (a.code == "-" && a.key.key_file == "-")
        throw UsageError{"--key-file and CODE: only one of them can read standard input"};
    const std::string text = code_text(a.code);
    uint8_t sealed[TALVEN_DEV_CODE_LEN];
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

    uint8_t r[TALVEN_DEV_CODE_LEN];
    if (token_key(a.key)) {
        // Decrypted in the token, block by block, through the decoder.
        const std::unique_ptr<BlockDecrypter> token = token_decrypter(*a.key.key_uri, "--key", token_options(a.key));
        if (talven_dev_decrypt(BlockDecrypter::call, token.get(), sealed, r) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    } else {
        const Key key = context_key(a.key);
        AesDecrypt aes(key);
        if (talven_dev_decrypt(talven_dev_mbedtls_block, &aes.aes, sealed, r) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    }
    talven_dev_code code;
    uint8_t carried[TALVEN_DEV_KEY_LEN];
    int reason = talven_dev_parse(r, &code, carried);
    if (reason == TALVEN_DEV_OK)
        reason = talven_dev_check_calendar(&code);
    const bool ok = reason == TALVEN_DEV_OK;
    const bool known = code.type <= TALVEN_DEV_TYPE_ACCESS;
    std::string why;
    if (!ok) {
        why = talven_dev_reason_text(reason);
        if (reason != TALVEN_DEV_ERR_CALENDAR && reason != TALVEN_DEV_ERR_CIPHER)
            why += " (byte " + std::to_string(code.at) + ")";
    }

    std::string out;
    if (a.json) {
        nlohmann::ordered_json j;
        j["kind"] = kind_of(code.type);
        j["record"] = hex_bytes(r, sizeof r, "");
        j["magic"] = hex_bytes(r, 4, "");
        j["ident"] = code.ident;
        j["type"] = code.type;
        j["len"] = code.len;
        switch (code.type) {
        case TALVEN_DEV_TYPE_SETKEY:
            if (ok)
                j["key"] = hex_bytes(carried, sizeof carried, "");
            break;
        case TALVEN_DEV_TYPE_LIGHT:
            j["mode"] = code.light.mode;
            j["level"] = code.light.level;
            j["value"] = code.light.value;
            break;
        case TALVEN_DEV_TYPE_ID4:
        case TALVEN_DEV_TYPE_ID7:
            j["id"] = code.id;
            break;
        case TALVEN_DEV_TYPE_ACCESS:
            j["datetime1"] = datetime_text(code.access.datetime1);
            j["datetime2"] = datetime_text(code.access.datetime2);
            j["time1"] = time_text(code.access.time1);
            j["time2"] = time_text(code.access.time2);
            for (int i = 0; i < 4; ++i)
                j["value" + std::to_string(i + 1)] = code.access.value[i];
            break;
        default:
            break;
        }
        j["verdict"] = ok ? "ok" : "failed";
        j["reason"] = ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(why);
        out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    } else {
        char line[128];
        auto add = [&](const char *format, auto... values) {
            std::snprintf(line, sizeof line, format, values...);
            out += line;
        };
        add("record   %s\n", hex_bytes(r, 16).c_str());
        add("         %s\n", hex_bytes(r + 16, 16).c_str());
        add("         %s\n", hex_bytes(r + 32, 16).c_str());
        add("magic    %s\n", hex_bytes(r, 4).c_str());
        add("ident    0x%08" PRIX32 " (%" PRIu32 ")\n", code.ident, code.ident);
        add("type     %u (%s)\n", static_cast<unsigned>(r[8]), type_name(r[8]));
        add("len      %u\n", static_cast<unsigned>(r[9]));
        if (known && reason != TALVEN_DEV_ERR_MAGIC) {
            switch (code.type) {
            case TALVEN_DEV_TYPE_SETKEY:
                if (ok)
                    add("key      %s\n", hex_bytes(carried, sizeof carried).c_str());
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
        out += ok ? "check    ok\n" : "check    FAILED: " + why + "\n";
        wipe(line);
    }
    wipe(r);
    wipe(carried);
    wipe(code);
    standard_output().write(out);
    wipe(out);
    return ok ? kExitOk : kExitFailed;
}

} // namespace talven_cli
