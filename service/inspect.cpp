// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// POST /v1/inspect: a code decrypted and checked as the device does.
#include "internal.h"
#include "inspection.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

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

    Inspection v;
    try {
        const std::unique_ptr<BlockDecrypter> d = s.decrypter();
        if (s.token)
            ++s.metrics.token_calls;
        if (talven_dev_decrypt(BlockDecrypter::call, d.get(), sealed, v.record.data()) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    } catch (const std::exception &) {
        return refuse(s, connection, call, MHD_HTTP_SERVICE_UNAVAILABLE, "the key is not usable", "", "inspect");
    }
    v.check();
    // The companion's inspect --json, word for word; a carried key as its
    // fingerprint.
    SecretBytes answer;
    inspection_json(v, false, answer);

    talven_audit::Entry e;
    e.client = call.client->name;
    e.kind = "inspect";
    e.request_id = call.request_id;
    e.fields_json = "{}";
    e.issued = false;
    e.reason = v.why;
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
    return send(connection, MHD_HTTP_OK, std::string(answer.data(), answer.size()), "application/json", 0,
                call.request_id);
}

} // namespace internal
} // namespace talven_service
