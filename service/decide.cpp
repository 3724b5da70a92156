// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// One row: checked as a batch row, allowed by the client's scope, sealed,
// recorded. Refusals are recorded, then sent.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Builds the JSON text of the request's fields for the audit record. A `new_key` cell is never
// copied: it appears as the new key's fingerprint, or as "withheld" while there is none. Without a
// row the result is "{}".
std::string fields_for_audit(const Row *row, const std::vector<std::string> &columns,
                             const std::string &new_key_fingerprint)
{
    json fields = json::object();
    if (row == nullptr)
        return fields.dump();
    const ColumnMap map = map_columns(columns);
    // Walks only the columns that the map recognised, so other columns do not reach the record.
    for (unsigned i = 0; i < map.present; ++i) {
        const Field f = map.present_field[i];
        const Cell cell = row->cell(map.present_column[i]);
        if (cell.type == CellType::Absent)
            continue;
        if (f == kNewKey)
            fields[kFieldNames[f]] = new_key_fingerprint.empty() ? "withheld" : new_key_fingerprint;
        else
            fields[kFieldNames[f]] = std::string(row->text_of(cell));
    }
    // `replace` puts U+FFFD in place of invalid UTF-8. The default handler would throw, and the
    // request would then go without its record.
    return fields.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- the code of one row --------------------------------------------------------


Next check_row(Service &s, const Client &client, const Row &row, const std::vector<std::string> &columns,
               Outcome &out, Request &request)
{
    // Filled before the first check, so that each refusal below is recorded with the fields it was
    // asked with. No key exists yet, so a `new_key` reads "withheld".
    out.fields_json = fields_for_audit(&row, columns, "");
    for (const char *name : {"kind", "code", "id", "mode", "level", "value", "new_key", "ident", "datetime1",
                             "datetime2", "time1", "time2", "value1", "value2", "value3", "value4"}) {
        const std::string twice = same_column_twice(columns, name);
        if (!twice.empty()) {
            // The whole outcome is replaced, but the new value is built from `out.fields_json`
            // before the assignment, so the audit fields survive.
            out = Outcome{400, "", twice, name, "", out.fields_json, ""};
            return Next::Decided;
        }
    }
    // A `code` column is allowed as long as this row has no cell in it; only a present cell is
    // refused.
    if (column_of(columns, "code") >= 0 && row.cell(static_cast<size_t>(column_of(columns, "code"))).type !=
                                               CellType::Absent) {
        out.status = 400;
        out.field = "code";
        out.reason = "a request has no code; the answer adds it";
        return Next::Decided;
    }
    const ColumnMap map = map_columns(columns);
    Kind kind;
    const std::string_view kind_text = map.kind < 0 ? std::string_view() : row.text_of(static_cast<size_t>(map.kind));
    // Sets the kind's name ahead of the full check, so a row refused for another field is still
    // recorded and counted under its kind.
    if (parse_kind(kind_text, kind))
        out.kind = kind_name(kind);
    std::string column, reason;
    const bool rotation = !s.options.new_key_into.empty();
    // `rotation` tells the row check whether the service draws new keys in a token. The scope
    // checks below come after it, so a malformed row gets 400 even when the client could not have
    // issued its kind.
    if (!row_request(row, map, false, request, column, reason, rotation)) {
        out.status = 400;
        out.field = column;
        out.reason = reason;
        return Next::Decided;
    }
    if (kind == Kind::SetDefaultKey) {
        out.status = 403;
        out.field = "kind";
        out.reason = "setdefaultkey is not served: its codes make devices fall back to the default key";
        return Next::Decided;
    }
    // The scope is an allow list: with an empty set of kinds a client can issue nothing.
    if (!client.kinds.contains(out.kind)) {
        out.status = 403;
        out.field = "kind";
        out.reason = "client " + shown(client.name) + " may not issue " + out.kind + " codes";
        return Next::Decided;
    }
    if (kind == Kind::SetKey && !rotation) {
        out.status = 403;
        out.field = "new_key";
        out.reason = s.token ? "setkey is served only with new keys drawn in a token: start the service with "
                               "--new-key-into pkcs11:..."
                             : "setkey is not served with a key file: a new key would have to come in a request; "
                               "keep the context key in a token and start the service with --new-key-into";
        return Next::Decided;
    }
    // A setkey gets here only with rotation on, so `Next::Rotate` implies that `new_key_into` is
    // set, which `decide_row` relies on.
    return kind == Kind::SetKey ? Next::Rotate : Next::Seal;
}

// Seals `n` requests, all or none: `requests[i]` belongs to `outs[i]`, and the codes are handed
// out only after the last chunk succeeded. If a later chunk fails, codes already made for earlier
// ones are dropped with `texts` and every outcome becomes a 503.
void seal_requests(Service &s, SealerPool &pool, Request *requests, Outcome *const *outs, size_t n)
{
    if (n == 0)
        return;
    // Codes lie end to end at a fixed width with no terminator, so code `i` starts at `i *
    // QR_CODE_HEX_LEN`.
    std::vector<char> texts(n * QR_CODE_HEX_LEN);
    auto fail = [&](const std::string &reason) {
        for (size_t i = 0; i < n; ++i) {
            outs[i]->status = 503;
            outs[i]->field.clear();
            outs[i]->reason = reason;
        }
    };
    try {
        // Taken inside the try, so a failure to get a sealer also ends as a 503 for each request.
        auto sealer = pool.take();
        // As many at once as the sealer works fastest with: a token's
        // round trip carries a chunk.
        const size_t step = std::max<size_t>(sealer->chunk(), 1);
        try {
            // The last chunk may be short: with `n` = 10 and a step of 4, the calls carry 4, 4 and
            // 2 requests. A step of at least 1 keeps the loop moving.
            for (size_t at = 0; at < n; at += step) {
                sealer->codes(requests + at, std::min(step, n - at), texts.data() + at * QR_CODE_HEX_LEN);
                if (s.token)
                    ++s.metrics.token_calls;
            }
        } catch (const Failure &) {
            // The sealer is marked broken while it is still held, then the failure goes on to the
            // outer handler, which fills in the outcomes.
            if (s.token)
                sealer.broken();
            throw;
        }
    } catch (const UsageError &e) {
        fail(e.message);
        return;
    } catch (const Failure &e) {
        fail(e.message);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        outs[i]->code.assign(texts.data() + i * QR_CODE_HEX_LEN, QR_CODE_HEX_LEN);
}

// Checks one row as a batch row is checked, checks the client's scope, and
// seals it. Nothing is issued unless `out.code` is set.
void decide_row(Service &s, const Client &client, const Row &row, const std::vector<std::string> &columns,
                Outcome &out)
{
    Request request{};
    const Next next = check_row(s, client, row, columns, out, request);
    if (next == Next::Decided)
        return;
    if (next == Next::Seal) {
        // `seal_requests` takes an array of pointers to outcomes; a single row passes an array of
        // one.
        Outcome *one = &out;
        seal_requests(s, s.sealers, &request, &one, 1);
        return;
    }
    // A key change: its new key drawn in the token, named by the row's new_key.
    const ColumnMap map = map_columns(columns);
    char text[QR_CODE_HEX_LEN];
    try {
        auto sealer = s.sealers.take();
        try {
            // The row's `new_key` is used here as the label of the key to be made, not as key
            // material.
            const std::string label(row.text_of(static_cast<size_t>(map.field[kNewKey])));
            TokenOptions t;
            t.module = s.options.pkcs11_module;
            rotate_into_token(*sealer, s.options.new_key_into, "--new-key-into", t, request, text,
                              out.new_key_fingerprint, &label);
        } catch (const Failure &) {
            sealer.broken();
            throw;
        }
        ++s.metrics.token_calls;
    } catch (const UsageError &e) {
        // A usage error is put down to the caller's label and answered as 400 on `new_key`; a
        // failure below is a 503.
        out.status = 400;
        out.field = "new_key";
        out.reason = e.message;
        return;
    } catch (const Failure &e) {
        out.status = 503;
        out.reason = e.message;
        return;
    }
    // Reached only when the rotation succeeded. `text` has no terminator, hence the explicit
    // length.
    out.code.assign(text, sizeof text);
    // Written a second time because `check_row` recorded the key as "withheld"; now its
    // fingerprint is known.
    out.fields_json = fields_for_audit(&row, columns, out.new_key_fingerprint);
}

// Turns an outcome into its audit record. A non-empty code is the one sign of issue, and it
// decides `issued`, the key's fingerprint and the digest. The code itself is not stored, only its
// SHA-256. A reason with a field is joined, as in "kind: ...".
static talven_audit::Entry entry(Service &s, const Call &call, const std::string &request_id, const Outcome &o)
{
    talven_audit::Entry e;
    e.client = call.client != nullptr ? call.client->name : "-";
    e.kind = o.kind;
    e.request_id = request_id;
    e.fields_json = o.fields_json.empty() ? "{}" : o.fields_json;
    e.issued = !o.code.empty();
    e.reason = o.field.empty() || o.reason.empty() ? o.reason : o.field + ": " + o.reason;
    e.key_fingerprint = o.code.empty() ? "" : s.key_fingerprint;
    e.code_sha256 = o.code.empty() ? "" : sha256_hex(o.code);
    return e;
}

// Appends the records of decided requests in one commit; false when the store
// could not make them durable (then nothing of them may be issued).
static bool append(Service &s, const std::vector<talven_audit::Entry> &entries, const std::string &request_id)
{
    const auto t0 = Clock::now();
    try {
        // Both handlers return false, so callers treat any standard exception as "not recorded";
        // only the logged event differs. The commit time is observed for successful commits alone.
        s.audit->append_all(entries);
    } catch (const talven_audit::Unavailable &u) {
        log_line({{"level", "error"}, {"event", "audit_unavailable"}, {"request_id", request_id}, {"detail", u.what()}});
        return false;
    } catch (const std::exception &u) {
        log_line({{"level", "error"}, {"event", "audit_failed"}, {"request_id", request_id}, {"detail", u.what()}});
        return false;
    }
    s.metrics.audit_commit.observe(std::chrono::duration<double>(Clock::now() - t0).count());
    return true;
}

bool record(Service &s, const Call &call, const std::string &request_id, const Outcome &o)
{
    return append(s, {entry(s, call, request_id, o)}, request_id);
}

bool record_all(Service &s, const Call &call, const std::vector<std::pair<std::string, const Outcome *>> &decided)
{
    // Nothing decided means nothing to commit, and `front()` below needs at least one element.
    if (decided.empty())
        return true;
    std::vector<talven_audit::Entry> entries;
    entries.reserve(decided.size());
    for (const auto &[id, o] : decided)
        entries.push_back(entry(s, call, id, *o));
    // The whole batch goes in one commit, so it succeeds or fails together. The first request's id
    // stands for it in the log if it fails.
    return append(s, entries, decided.front().first);
}

// Answers a refusal: recorded first, then sent (503 when it cannot be
// recorded).
MHD_Result refuse(Service &s, MHD_Connection *connection, Call &call, unsigned status, const std::string &reason,
                  const std::string &field, const std::string &kind, const std::string &fields_json,
                  double retry_after)
{
    // `o.code` is left empty, which makes `entry` record this as not issued.
    Outcome o;
    o.status = status;
    o.kind = kind;
    o.reason = reason;
    o.field = field;
    o.fields_json = fields_json;
    call.answered = true;
    if (!record(s, call, call.request_id, o)) {
        // The caller's status and reason give way to the 503, and the metric, log line and answer
        // below all use the new values. Clearing `retry_after` leaves out the Retry-After header.
        status = MHD_HTTP_SERVICE_UNAVAILABLE;
        o.reason = "the audit store is not writable; nothing was issued";
        o.field.clear();
        retry_after = 0;
    }
    s.metrics.count(call.route_name, kind, std::to_string(status));
    log_line({{"level", "info"},
              {"event", "refused"},
              {"client", call.client != nullptr ? call.client->name : "-"},
              {"route", call.route_name},
              {"status", status},
              {"request_id", call.request_id},
              {"reason", o.reason}});
    // The Allow header goes only with a 405 that is still a 405 after the audit step.
    return send(connection, status, error_body(o.reason, o.field), "application/json", retry_after,
                call.request_id, status == MHD_HTTP_METHOD_NOT_ALLOWED ? call.allow : nullptr);
}

} // namespace internal
} // namespace talven_service
