// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// POST /v1/inspect: a code decrypted and checked as the device does.
#include "internal.h"
#include "text_forms.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- inspect: a code decrypted and checked as the device does -------------------

namespace inspect {

std::string hex(const uint8_t *p, size_t n)
{
    return hex_text(p, n, HexCase::Upper);
}

// The fields and the verdict, as the companion's inspect --json prints them;
// a carried key only as its fingerprint, its bytes in the record as "..".
json fields(const uint8_t *r, const talven_dev_code &code, const uint8_t *carried, int reason)
{
    const bool ok = reason == TALVEN_DEV_OK;
    const unsigned type = r[offsetof(qr_code, type)];
    const KindInfo *kind = kind_of_record(code.type);
    std::string record = hex(r, TALVEN_DEV_CODE_LEN);
    if (type == TALVEN_DEV_TYPE_SETKEY)
        for (size_t i = 10; i < 10 + TALVEN_DEV_KEY_LEN; ++i)
            record.replace(i * 2, 2, "..");
    json j;
    j["kind"] = kind != nullptr ? kind->name : "unknown";
    j["record"] = record;
    j["magic"] = hex(r, 4);
    j["ident"] = code.ident;
    j["type"] = type;
    j["len"] = static_cast<unsigned>(r[offsetof(qr_code, len)]);
    if (kind != nullptr && reason != TALVEN_DEV_ERR_MAGIC) {
        switch (code.type) {
        case TALVEN_DEV_TYPE_SETKEY:
            if (ok)
                j["key"] = key_fingerprint(carried);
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
        }
    }
    j["verdict"] = ok ? "ok" : "failed";
    if (ok) {
        j["reason"] = nullptr;
    } else {
        std::string why = talven_dev_reason_text(reason);
        if (reason != TALVEN_DEV_ERR_CALENDAR && reason != TALVEN_DEV_ERR_CIPHER)
            why += " (byte " + std::to_string(code.at) + ")";
        j["reason"] = why;
    }
    return j;
}

} // namespace inspect

// POST /v1/inspect: {"code": "<96 hex>"} in; the code's fields and the
// device's verdict out. Recorded with the code's SHA-256, never the code.
MHD_Result answer_inspect(Service &s, MHD_Connection *connection, Call &call)
{
    json in = json::parse(call.body.view().begin(), call.body.view().end(), nullptr, false);
    if (in.is_discarded())
        return refuse(s, connection, call, MHD_HTTP_BAD_REQUEST, "not valid JSON", "", "inspect");
    if (!in.is_object())
        return refuse(s, connection, call, MHD_HTTP_BAD_REQUEST, "expected a JSON object", "", "inspect");
    for (auto it = in.begin(); it != in.end(); ++it)
        if (it.key() != "code")
            return refuse(s, connection, call, MHD_HTTP_BAD_REQUEST, "unknown field", it.key(), "inspect");
    if (!in.contains("code") || !in["code"].is_string())
        return refuse(s, connection, call, MHD_HTTP_BAD_REQUEST, "expected 96 hex digits", "code", "inspect");
    std::string text = in["code"].get<std::string>();
    // Hashed as issued (upper case), so that the record matches the issue's.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uint8_t sealed[TALVEN_DEV_CODE_LEN];
    if (talven_dev_text_to_bytes(text.data(), text.size(), sealed) != TALVEN_DEV_OK)
        return refuse(s, connection, call, MHD_HTTP_BAD_REQUEST, "expected 96 hex digits", "code", "inspect");

    SecretArray<uint8_t, TALVEN_DEV_CODE_LEN> record;
    SecretArray<talven_dev_code, 1> parsed;
    SecretArray<uint8_t, TALVEN_DEV_KEY_LEN> carried;
    try {
        const std::unique_ptr<BlockDecrypter> d = s.decrypter();
        if (s.token)
            ++s.metrics.token_calls;
        if (talven_dev_decrypt(BlockDecrypter::call, d.get(), sealed, record.data()) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    } catch (const std::exception &) {
        return refuse(s, connection, call, MHD_HTTP_SERVICE_UNAVAILABLE, "the key is not usable", "", "inspect");
    }
    talven_dev_code &code = parsed[0];
    int reason = talven_dev_parse(record.data(), &code, carried.data());
    if (reason == TALVEN_DEV_OK)
        reason = talven_dev_check_calendar(&code);
    const json answer = inspect::fields(record.data(), code, carried.data(), reason);

    talven_audit::Entry e;
    e.client = call.client->name;
    e.kind = "inspect";
    e.request_id = call.request_id;
    e.fields_json = "{}";
    e.issued = false;
    e.reason = reason == TALVEN_DEV_OK ? "" : answer["reason"].get<std::string>();
    e.key_fingerprint = s.key_fingerprint;
    e.code_sha256 = sha256_hex(text);
    try {
        s.audit->append(e);
    } catch (const std::exception &u) {
        log_line({{"level", "error"}, {"event", "audit_unavailable"}, {"request_id", call.request_id}, {"detail", u.what()}});
        call.answered = true;
        s.metrics.count("inspect", "inspect", "503");
        return send(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                    error_body("the audit store is not writable; nothing was inspected", ""), "application/json", 0,
                    call.request_id);
    }
    call.answered = true;
    s.metrics.count("inspect", "inspect", "200");
    s.metrics.latency.observe(std::chrono::duration<double>(Clock::now() - call.start).count());
    log_line({{"level", "info"},
              {"event", "inspected"},
              {"client", call.client->name},
              {"route", "inspect"},
              {"status", 200},
              {"request_id", call.request_id}});
    return send(connection, MHD_HTTP_OK, answer.dump(), "application/json", 0, call.request_id);
}

} // namespace internal
} // namespace talven_service
