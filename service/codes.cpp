// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// POST /v1/codes: one request, decided on a worker while its connection is
// suspended.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- POST /v1/codes --------------------------------------------------------------

// Reads a body as one JSON Lines row: the batch's reader, so every field and
// rule is a batch row's.
class OneRow : public RowVisitor {
public:
    OneRow(Service &s, const Client &c, std::vector<std::string> &columns) : s_(s), c_(c), columns_(columns) {}
    void row(const Row &row) override
    {
        seen = true;
        decide_row(s_, c_, row, columns_, outcome);
    }
    void bad_line(uint32_t, const std::string &reason) override
    {
        seen = true;
        outcome.status = 400;
        outcome.reason = reason;
    }
    void bad_text(uint32_t, const std::string &reason, std::string_view) override
    {
        seen = true;
        outcome.status = 400;
        const size_t colon = reason.find(": ");
        if (colon != std::string::npos && reason.find("not valid JSON") == std::string::npos &&
            reason.find("expected a JSON object") == std::string::npos) {
            outcome.field = reason.substr(0, colon);
            outcome.reason = reason.substr(colon + 2);
        } else {
            outcome.reason = reason;
        }
    }
    Outcome outcome;
    bool seen = false;

private:
    Service &s_;
    const Client &c_;
    std::vector<std::string> &columns_;
};

// Decides a code request into `call.reply`; runs on a worker, off the
// connection's event loop, since it waits for the token and the audit commit.
void decide_code(Service &s, Call &call)
{
    std::string_view body = call.body.view();
    Outcome o;
    std::vector<std::string> columns;
    if (!valid_utf8(body)) {
        o.status = 400;
        o.reason = "the body is not valid UTF-8";
    } else if (!json::accept(body)) {
        o.status = 400;
        o.reason = "not valid JSON";
    } else {
        // A valid JSON text is one line once its white space is: line breaks
        // can stand only between its tokens.
        for (size_t i = 0; i < call.body.size(); ++i)
            if (call.body[i] == '\n' || call.body[i] == '\r')
                call.body[i] = ' ';
        OneRow visitor(s, *call.client, columns);
        try {
            read_jsonl(call.body.view(), "request", columns, visitor);
        } catch (const UsageError &e) {
            visitor.outcome.status = 400;
            visitor.outcome.reason = e.message;
        }
        o = std::move(visitor.outcome);
        if (!visitor.seen) {
            o.status = 400;
            o.reason = "expected a JSON object";
        }
    }
    if (o.code.empty() && o.status == 200)
        o.status = 400;
    if (!record(s, call, call.request_id, o)) {
        s.metrics.count("codes", o.kind, "503");
        call.reply_status = MHD_HTTP_SERVICE_UNAVAILABLE;
        call.reply = error_body("the audit store is not writable; nothing was issued", "");
        return;
    }
    const std::string outcome = o.code.empty() ? std::to_string(o.status) : "issued";
    s.metrics.count("codes", o.kind, outcome);
    s.metrics.latency.observe(std::chrono::duration<double>(Clock::now() - call.start).count());
    log_line({{"level", "info"},
              {"event", o.code.empty() ? "refused" : "issued"},
              {"client", call.client->name},
              {"route", "codes"},
              {"kind", o.kind},
              {"status", o.code.empty() ? o.status : 200},
              {"request_id", call.request_id},
              {"reason", o.reason}});
    if (o.code.empty()) {
        call.reply_status = o.status;
        call.reply = error_body(o.reason, o.field);
        return;
    }
    json answer = {{"code", o.code}, {"kind", o.kind}, {"key_fingerprint", s.key_fingerprint},
                   {"request_id", call.request_id}};
    if (!o.new_key_fingerprint.empty())
        answer["new_key_fingerprint"] = o.new_key_fingerprint;
    call.reply_status = MHD_HTTP_OK;
    call.reply = answer.dump();
}

Workers *workers = nullptr;

MHD_Result answer_code(Service &s, MHD_Connection *connection, Call &call)
{
    if (!call.submitted) {
        call.submitted = true;
        MHD_suspend_connection(connection);
        workers->post([&s, &call, connection] {
            try {
                decide_code(s, call);
            } catch (...) {
                call.reply_status = MHD_HTTP_SERVICE_UNAVAILABLE;
                call.reply = error_body("internal error; nothing was issued", "");
            }
            call.decided.store(true);
            MHD_resume_connection(connection);
        });
        return MHD_YES;
    }
    if (!call.decided.load())
        return MHD_YES;
    call.answered = true;
    return send(connection, call.reply_status, call.reply, "application/json", 0, call.request_id);
}

} // namespace internal
} // namespace talven_service
