// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The HTTP side of the service, on libmicrohttpd: the listeners, who is
// asking, the routes, and the order every code request follows (checked,
// allowed, sealed, recorded, answered: an answer leaves only after its audit
// record is durable).
#include <arpa/inet.h>
#include <grp.h>
#include <microhttpd.h>
#include <gnutls/gnutls.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "audit/audit.h"
#include "errors.h"
#include "io.h"
#include "keys.h"
#include "platform.h"
#include "request.h"
#include "rotation.h"
#include "row_reader.h"
#include "row_request.h"
#include "sealer.h"
#include "secret.h"
#include "service.h"
#include "token.h"
#include "talven.h"
#include "talven_device.h"

namespace talven_service {

extern const char kOpenApiJson[];
extern const size_t kOpenApiJsonSize;

namespace {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- logs: JSON lines on standard error ---------------------------------------

std::mutex log_mutex;

std::string utc_now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

void log_line(json fields)
{
    json line = {{"time", utc_now()}};
    line.update(fields);
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(log_mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// ---- metrics ---------------------------------------------------------------

class Histogram {
public:
    static constexpr double kBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
    void observe(double seconds)
    {
        std::lock_guard lock(m_);
        for (size_t i = 0; i < std::size(kBounds); ++i)
            if (seconds <= kBounds[i])
                ++counts_[i];
        ++count_;
        sum_ += seconds;
    }
    void write(std::string &out, const std::string &name, const std::string &help)
    {
        std::lock_guard lock(m_);
        out += "# HELP " + name + " " + help + "\n# TYPE " + name + " histogram\n";
        char buf[64];
        for (size_t i = 0; i < std::size(kBounds); ++i) {
            std::snprintf(buf, sizeof buf, "%g", kBounds[i]);
            out += name + "_bucket{le=\"" + buf + "\"} " + std::to_string(counts_[i]) + "\n";
        }
        out += name + "_bucket{le=\"+Inf\"} " + std::to_string(count_) + "\n";
        std::snprintf(buf, sizeof buf, "%.6f", sum_);
        out += name + "_sum " + buf + "\n" + name + "_count " + std::to_string(count_) + "\n";
    }

private:
    std::mutex m_;
    uint64_t counts_[std::size(kBounds)] = {};
    uint64_t count_ = 0;
    double sum_ = 0;
};

struct Metrics {
    std::mutex m;
    // (route, kind, outcome) -> count; kinds come from the kinds' table only.
    std::map<std::tuple<std::string, std::string, std::string>, uint64_t> requests;
    Histogram latency, audit_commit;
    std::atomic<uint64_t> token_calls{0};

    void count(const std::string &route, const std::string &kind, const std::string &outcome)
    {
        std::lock_guard lock(m);
        ++requests[{route, kind, outcome}];
    }
    std::string text(int64_t audit_commits)
    {
        std::string out = "# HELP talven_requests_total Requests by route, kind and outcome.\n"
                          "# TYPE talven_requests_total counter\n";
        {
            std::lock_guard lock(m);
            for (const auto &[k, n] : requests)
                out += "talven_requests_total{route=\"" + std::get<0>(k) + "\",kind=\"" + std::get<1>(k) +
                       "\",outcome=\"" + std::get<2>(k) + "\"} " + std::to_string(n) + "\n";
        }
        latency.write(out, "talven_request_seconds", "Time from a request's arrival to its answer.");
        audit_commit.write(out, "talven_audit_commit_seconds", "Time an audit record took to become durable.");
        out += "# HELP talven_audit_commits_total Transactions that committed audit records (concurrent records share one).\n"
               "# TYPE talven_audit_commits_total counter\ntalven_audit_commits_total " +
               std::to_string(audit_commits) + "\n";
        out += "# HELP talven_token_calls_total Sealing rounds sent to the token.\n"
               "# TYPE talven_token_calls_total counter\n"
               "talven_token_calls_total " +
               std::to_string(token_calls.load()) + "\n";
        return out;
    }
};

// ---- sealers: a pool, one sealer (a token session) per concurrent request -----

class SealerPool {
public:
    // `make` opens a sealer (a token session); one that failed is dropped and
    // a new one opened for the next request, so a token that comes back is
    // used again.
    void start(size_t size, std::function<std::unique_ptr<Sealer>()> make)
    {
        make_ = std::move(make);
        size_ = size;
        for (size_t i = 0; i < size; ++i)
            free_.push_back(make_());
        alive_ = size;
    }
    class Lease {
    public:
        Lease(SealerPool &pool, std::unique_ptr<Sealer> s) : pool_(pool), s_(std::move(s)) {}
        ~Lease() { pool_.give_back(std::move(s_), broken_); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Sealer &operator*() { return *s_; }
        Sealer *operator->() { return s_.get(); }
        void broken() { broken_ = true; }

    private:
        SealerPool &pool_;
        std::unique_ptr<Sealer> s_;
        bool broken_ = false;
    };
    // Throws UsageError or Failure when no sealer can be opened.
    Lease take()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !free_.empty() || alive_ < size_; });
        if (!free_.empty()) {
            auto s = std::move(free_.back());
            free_.pop_back();
            return Lease(*this, std::move(s));
        }
        ++alive_; // a new one in place of one that failed, opened outside the lock
        lock.unlock();
        try {
            return Lease(*this, make_());
        } catch (...) {
            lock.lock();
            --alive_;
            cv_.notify_one();
            throw;
        }
    }

private:
    void give_back(std::unique_ptr<Sealer> s, bool broken)
    {
        if (broken)
            s.reset(); // closes its session, outside the lock
        {
            std::lock_guard lock(m_);
            if (broken)
                --alive_;
            else
                free_.push_back(std::move(s));
        }
        cv_.notify_one();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Sealer>> free_;
    std::function<std::unique_ptr<Sealer>()> make_;
    size_t size_ = 0;
    size_t alive_ = 0; // free, lent out, or being opened
};

// ---- the service's state -------------------------------------------------------

struct Bucket {
    double tokens;
    Clock::time_point last;
};

struct Service {
    Options options;
    std::shared_ptr<const ClientsConfig> config; // swapped whole on SIGHUP
    std::mutex config_mutex;
    std::mutex buckets_mutex;
    std::map<std::string, Bucket> buckets;
    SealerPool sealers;
    // A decrypter over the same key, opened per inspect request.
    std::function<std::unique_ptr<BlockDecrypter>()> decrypter;
    bool token = false;
    std::string key_fingerprint;
    std::unique_ptr<talven_audit::Store> audit;
    Metrics metrics;
    std::atomic<int> in_flight{0};

    std::shared_ptr<const ClientsConfig> clients()
    {
        std::lock_guard lock(config_mutex);
        return config;
    }
    void set_clients(std::shared_ptr<const ClientsConfig> c)
    {
        std::lock_guard lock(config_mutex);
        config = std::move(c);
    }
    // Takes one request from the client's bucket; else the seconds until one
    // is there.
    bool take_token(const Client &client, double &retry_after)
    {
        std::lock_guard lock(buckets_mutex);
        const auto now = Clock::now();
        auto [it, added] = buckets.try_emplace(client.name, Bucket{client.burst, now});
        Bucket &b = it->second;
        const double elapsed = std::chrono::duration<double>(now - b.last).count();
        b.tokens = std::min(client.burst, b.tokens + elapsed * client.rate);
        b.last = now;
        if (b.tokens >= 1) {
            b.tokens -= 1;
            return true;
        }
        retry_after = (1 - b.tokens) / client.rate;
        return false;
    }
};

// A listener: the TCP one or the Unix socket.
struct Listener {
    Service *service;
    bool unix_socket;
    bool tls;
};

// ---- one request's state across libmicrohttpd's calls -------------------------

enum class Route { Health, Ready, Metrics, OpenApi, Codes, Batch, Inspect, NotFound };

struct Call {
    Clock::time_point start = Clock::now();
    Route route = Route::NotFound;
    std::string route_name;
    std::string request_id;
    const Client *client = nullptr;
    std::shared_ptr<const ClientsConfig> config; // keeps `client` alive
    SecretBytes body;  // may hold a clear new_key
    uint64_t limit = 0;
    bool too_large = false;
    bool answered = false;
    const char *allow = nullptr; // the route's method
    // A code request decided on a worker: its answer, ready once `decided`.
    bool submitted = false;
    std::atomic<bool> decided{false};
    unsigned reply_status = 0;
    std::string reply;
};

std::string new_request_id()
{
    uint8_t b[12];
    platform::random_bytes(b, sizeof b);
    static const char *const hex = "0123456789abcdef";
    std::string id;
    for (uint8_t c : b) {
        id += hex[c >> 4];
        id += hex[c & 15];
    }
    return id;
}

std::string sha256_hex(std::string_view data)
{
    uint8_t d[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), d);
    static const char *const hex = "0123456789abcdef";
    std::string out;
    for (uint8_t c : d) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool same_digest(const std::array<uint8_t, 32> &a, const uint8_t *b)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < 32; ++i)
        diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

MHD_Result send(MHD_Connection *connection, unsigned status, const std::string &body, const char *type,
                double retry_after = 0, const std::string &request_id = "", const char *allow = nullptr)
{
    MHD_Response *response =
        MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (!request_id.empty())
        MHD_add_response_header(response, "X-Request-Id", request_id.c_str());
    if (allow != nullptr)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    if (retry_after > 0)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                                std::to_string(static_cast<long>(std::ceil(retry_after))).c_str());
    const MHD_Result r = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return r;
}

std::string error_body(const std::string &reason, const std::string &field)
{
    json e = {{"reason", reason}, {"field", field.empty() ? json() : json(field)}};
    return json{{"error", e}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The request's fields for its audit record: the request fields it names,
// any new_key only as the fingerprint of the key made for it (or withheld).
std::string fields_for_audit(const Row *row, const std::vector<std::string> &columns,
                             const std::string &new_key_fingerprint)
{
    json fields = json::object();
    if (row == nullptr)
        return fields.dump();
    const ColumnMap map = map_columns(columns);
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
    return fields.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- the code of one row --------------------------------------------------------

struct Outcome {
    unsigned status = 200;
    std::string kind;      // a kind's name from the kinds' table, or ""
    std::string reason, field;
    std::string code;      // 96 characters when issued
    std::string fields_json;
    std::string new_key_fingerprint;
};

// Checks one row as a batch row is checked, checks the client's scope, and
// seals it. Nothing is issued unless `out.code` is set.
void decide_row(Service &s, const Client &client, const Row &row, const std::vector<std::string> &columns,
                Outcome &out)
{
    out.fields_json = fields_for_audit(&row, columns, "");
    for (const char *name : {"kind", "code", "id", "mode", "level", "value", "new_key", "ident", "datetime1",
                             "datetime2", "time1", "time2", "value1", "value2", "value3", "value4"}) {
        const std::string twice = same_column_twice(columns, name);
        if (!twice.empty()) {
            out = Outcome{400, "", twice, name, "", out.fields_json, ""};
            return;
        }
    }
    if (column_of(columns, "code") >= 0 && row.cell(static_cast<size_t>(column_of(columns, "code"))).type !=
                                               CellType::Absent) {
        out.status = 400;
        out.field = "code";
        out.reason = "a request has no code; the answer adds it";
        return;
    }
    const ColumnMap map = map_columns(columns);
    Kind kind;
    const std::string_view kind_text = map.kind < 0 ? std::string_view() : row.text_of(static_cast<size_t>(map.kind));
    if (parse_kind(kind_text, kind))
        out.kind = kind_name(kind);
    Request request{};
    std::string column, reason;
    const bool rotation = !s.options.new_key_into.empty();
    if (!row_request(row, map, false, request, column, reason, rotation)) {
        out.status = 400;
        out.field = column;
        out.reason = reason;
        return;
    }
    if (kind == Kind::SetDefaultKey) {
        out.status = 403;
        out.field = "kind";
        out.reason = "setdefaultkey is not served: its codes make devices fall back to the default key";
        return;
    }
    if (!client.kinds.contains(out.kind)) {
        out.status = 403;
        out.field = "kind";
        out.reason = "client " + shown(client.name) + " may not issue " + out.kind + " codes";
        return;
    }
    if (kind == Kind::SetKey && !rotation) {
        out.status = 403;
        out.field = "new_key";
        out.reason = s.token ? "setkey is served only with new keys drawn in a token: start the service with "
                               "--new-key-into pkcs11:..."
                             : "setkey is not served with a key file: a new key would have to come in a request; "
                               "keep the context key in a token and start the service with --new-key-into";
        return;
    }
    char text[QR_CODE_HEX_LEN];
    try {
        auto sealer = s.sealers.take();
        try {
            if (kind == Kind::SetKey) {
                const std::string label(row.text_of(static_cast<size_t>(map.field[kNewKey])));
                TokenOptions t;
                t.module = s.options.pkcs11_module;
                rotate_into_token(*sealer, s.options.new_key_into, "--new-key-into", t, request, text,
                                  out.new_key_fingerprint, &label);
            } else {
                sealer->code(request, text);
            }
        } catch (const Failure &) {
            if (s.token)
                sealer.broken();
            throw;
        }
        if (s.token)
            ++s.metrics.token_calls;
    } catch (const UsageError &e) {
        out.status = kind == Kind::SetKey ? 400 : 503;
        out.field = kind == Kind::SetKey ? "new_key" : "";
        out.reason = e.message;
        return;
    } catch (const Failure &e) {
        out.status = 503;
        out.reason = e.message;
        return;
    }
    out.code.assign(text, sizeof text);
    if (kind == Kind::SetKey)
        out.fields_json = fields_for_audit(&row, columns, out.new_key_fingerprint);
}

// Appends the record of a decided request; false when the store could not
// make it durable (the answer is then 503 and nothing is issued).
bool record(Service &s, const Call &call, const std::string &request_id, const Outcome &o)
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
    const auto t0 = Clock::now();
    try {
        s.audit->append(e);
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

// Answers a refusal: recorded first, then sent (503 when it cannot be
// recorded).
MHD_Result refuse(Service &s, MHD_Connection *connection, Call &call, unsigned status, const std::string &reason,
                  const std::string &field = "", const std::string &kind = "", const std::string &fields_json = "{}",
                  double retry_after = 0)
{
    Outcome o;
    o.status = status;
    o.kind = kind;
    o.reason = reason;
    o.field = field;
    o.fields_json = fields_json;
    call.answered = true;
    if (!record(s, call, call.request_id, o)) {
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
    return send(connection, status, error_body(o.reason, o.field), "application/json", retry_after,
                call.request_id, status == MHD_HTTP_METHOD_NOT_ALLOWED ? call.allow : nullptr);
}

// ---- who is asking -----------------------------------------------------------

// The client that the connection's certificate or bearer token names; null
// with `reason` when none.
const Client *authenticate(const Listener &l, MHD_Connection *connection, const ClientsConfig &config,
                           std::string &reason)
{
    const char *authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
    if (authorization != nullptr) {
        std::string_view a(authorization);
        if (a.size() < 7 || strncasecmp(a.data(), "Bearer ", 7) != 0) {
            reason = "expected an Authorization header of the form 'Bearer TOKEN'";
            return nullptr;
        }
        a.remove_prefix(7);
        uint8_t digest[32];
        gnutls_hash_fast(GNUTLS_DIG_SHA256, a.data(), a.size(), digest);
        const Client *found = nullptr;
        for (const Client &c : config.clients) // every client compared: the time says nothing
            if (c.token_sha256 && same_digest(*c.token_sha256, digest) && found == nullptr)
                found = &c;
        if (found == nullptr)
            reason = "the bearer token is not one of a configured client";
        return found;
    }
    if (l.tls) {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        gnutls_session_t session = info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
        unsigned list_size = 0;
        const gnutls_datum_t *certs = session != nullptr ? gnutls_certificate_get_peers(session, &list_size) : nullptr;
        if (certs != nullptr && list_size > 0) {
            unsigned status = 0;
            if (gnutls_certificate_verify_peers2(session, &status) != GNUTLS_E_SUCCESS || status != 0) {
                reason = "the client certificate is not signed by the configured CA or is not valid now";
                return nullptr;
            }
            uint8_t digest[32];
            gnutls_hash_fast(GNUTLS_DIG_SHA256, certs[0].data, certs[0].size, digest);
            std::string subject;
            gnutls_x509_crt_t crt;
            if (gnutls_x509_crt_init(&crt) == GNUTLS_E_SUCCESS) {
                if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) == GNUTLS_E_SUCCESS) {
                    gnutls_datum_t dn{};
                    if (gnutls_x509_crt_get_dn3(crt, &dn, 0) == GNUTLS_E_SUCCESS) {
                        subject.assign(reinterpret_cast<const char *>(dn.data), dn.size);
                        gnutls_free(dn.data);
                    }
                }
                gnutls_x509_crt_deinit(crt);
            }
            for (const Client &c : config.clients)
                if ((c.cert_sha256 && same_digest(*c.cert_sha256, digest)) ||
                    (!c.cert_subject.empty() && c.cert_subject == subject))
                    return &c;
            reason = "the client certificate is not one of a configured client";
            return nullptr;
        }
    }
    if (l.unix_socket && !config.unix_client.empty() && !l.service->options.unix_group.empty()) {
        for (const Client &c : config.clients)
            if (c.name == config.unix_client)
                return &c;
    }
    reason = "no credential: send 'Authorization: Bearer TOKEN' or a client certificate";
    return nullptr;
}

bool content_type_is(MHD_Connection *connection, std::initializer_list<const char *> types)
{
    const char *ct = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (ct == nullptr)
        return false;
    std::string_view v(ct);
    v = v.substr(0, v.find(';'));
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    for (const char *t : types)
        if (v.size() == std::strlen(t) && strncasecmp(v.data(), t, v.size()) == 0)
            return true;
    return false;
}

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

// The workers that decide code requests while their connections are
// suspended: the event loops never wait for a token or a commit.
class Workers {
public:
    void start(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~Workers()
    {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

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

// ---- POST /v1/codes/batch: JSON Lines in, JSON Lines out, one row at a time ------

// Streams the answer of a spooled batch: every line is decided, recorded and
// only then written.
class BatchStream : public RowVisitor {
public:
    BatchStream(Service &s, Call &call) : s_(s), call_(call), in_(call.body.view()) {}

    // Fills `out` with the answers of the next lines; false at the end.
    bool next(std::string &out)
    {
        std::string_view line;
        bool too_long = false;
        while (out.size() < 16 * 1024) {
            if (!in_.next(line, too_long))
                return !out.empty();
            ++line_;
            out_ = &out;
            if (too_long) {
                bad_line(0, "the line is longer than " + std::to_string(in_.limit()) + " bytes");
                continue;
            }
            std::string_view text = line;
            if (!text.empty() && text.back() == '\n')
                text.remove_suffix(1);
            if (text.find_first_not_of(" \t\r") == std::string_view::npos)
                continue;
            if (!valid_utf8(text)) {
                bad_line(0, "the line is not valid UTF-8");
                continue;
            }
            try {
                read_jsonl(text, "request", columns_, *this);
            } catch (const UsageError &e) {
                bad_line(0, e.message);
            }
        }
        return true;
    }

    void row(const Row &row) override
    {
        Outcome o;
        decide_row(s_, *call_.client, row, columns_, o);
        const std::string id = call_.request_id + "-" + std::to_string(line_);
        if (!record(s_, call_, id, o)) {
            o.code.clear();
            o.reason = "the audit store is not writable; nothing was issued";
            o.field.clear();
        }
        s_.metrics.count("batch", o.kind, o.code.empty() ? std::to_string(o.status) : "issued");
        json j = json::object();
        for (size_t c = 0; c < columns_.size(); ++c) {
            const Cell cell = row.cell(c);
            if (cell.type == CellType::Absent)
                continue;
            if (columns_[c] == "new_key" && !o.new_key_fingerprint.empty()) {
                j[columns_[c]] = o.new_key_fingerprint;
                continue;
            }
            const std::string_view v = row.text_of(cell);
            if (cell.type == CellType::String)
                j[columns_[c]] = std::string(v);
            else
                j[columns_[c]] = json::parse(v, nullptr, false);
        }
        if (!o.code.empty()) {
            j["code"] = o.code;
        } else {
            j["line"] = line_;
            j["reason"] = o.field.empty() ? o.reason : o.field + ": " + o.reason;
        }
        j["request_id"] = id;
        *out_ += j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    void bad_line(uint32_t, const std::string &reason) override
    {
        Outcome o;
        o.status = 400;
        o.reason = reason;
        const std::string id = call_.request_id + "-" + std::to_string(line_);
        if (!record(s_, call_, id, o))
            o.reason = "the audit store is not writable; nothing was issued";
        s_.metrics.count("batch", "", "400");
        *out_ += json{{"line", line_}, {"reason", o.reason}, {"request_id", id}}.dump(
                     -1, ' ', false, json::error_handler_t::replace) +
                 "\n";
    }

private:
    Service &s_;
    Call &call_;
    LineReader in_;
    std::vector<std::string> columns_;
    uint32_t line_ = 0;
    std::string *out_ = nullptr;
};

struct BatchResponse {
    std::unique_ptr<BatchStream> stream;
    std::string pending;
    size_t sent = 0;
    bool done = false;
};

ssize_t batch_read(void *cls, uint64_t, char *buf, size_t max)
{
    auto *b = static_cast<BatchResponse *>(cls);
    if (b->sent == b->pending.size()) {
        b->pending.clear();
        b->sent = 0;
        if (b->done)
            return MHD_CONTENT_READER_END_OF_STREAM;
        try {
            b->done = !b->stream->next(b->pending);
        } catch (const std::exception &) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        if (b->pending.empty())
            return MHD_CONTENT_READER_END_OF_STREAM;
    }
    const size_t n = std::min(max, b->pending.size() - b->sent);
    std::memcpy(buf, b->pending.data() + b->sent, n);
    b->sent += n;
    return static_cast<ssize_t>(n);
}

void batch_free(void *cls) { delete static_cast<BatchResponse *>(cls); }

// ---- inspect: a code decrypted and checked as the device does -------------------

namespace inspect {

std::string hex(const uint8_t *p, size_t n)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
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

// ---- routes ---------------------------------------------------------------------

MHD_Result handle(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *upload_data, size_t *upload_data_size, void **con_cls)
{
    const Listener &l = *static_cast<const Listener *>(cls);
    Service &s = *l.service;
    auto *call = static_cast<Call *>(*con_cls);
    if (call == nullptr) {
        call = new Call;
        *con_cls = call;
        ++s.in_flight;
        call->request_id = new_request_id();
        const std::string_view path(url);
        const std::string_view m(method);
        struct RouteInfo {
            const char *path;
            Route route;
            const char *method;
            const char *name;
        };
        static const RouteInfo kRoutes[] = {
            {"/healthz", Route::Health, "GET", "healthz"},        {"/readyz", Route::Ready, "GET", "readyz"},
            {"/metrics", Route::Metrics, "GET", "metrics"},       {"/v1/openapi.json", Route::OpenApi, "GET", "openapi"},
            {"/v1/codes", Route::Codes, "POST", "codes"},         {"/v1/codes/batch", Route::Batch, "POST", "batch"},
            {"/v1/inspect", Route::Inspect, "POST", "inspect"},
        };
        const RouteInfo *found = nullptr;
        for (const RouteInfo &r : kRoutes)
            if (path == r.path)
                found = &r;
        call->route_name = found != nullptr ? found->name : "other";
        call->config = s.clients();
        if (found == nullptr)
            return refuse(s, connection, *call, MHD_HTTP_NOT_FOUND, "no such resource");
        call->route = found->route;
        call->allow = found->method;
        if (m != found->method && !(m == "HEAD" && std::string_view(found->method) == "GET")) {
            return refuse(s, connection, *call, MHD_HTTP_METHOD_NOT_ALLOWED,
                          "method not allowed; use " + std::string(found->method));
        }
        if (call->route == Route::Codes || call->route == Route::Batch || call->route == Route::Inspect) {
            std::string reason;
            call->client = authenticate(l, connection, *call->config, reason);
            if (call->client == nullptr)
                return refuse(s, connection, *call, MHD_HTTP_UNAUTHORIZED, reason);
            if (call->route == Route::Inspect && !call->client->inspect)
                return refuse(s, connection, *call, MHD_HTTP_FORBIDDEN,
                              "client " + shown(call->client->name) + " may not inspect codes", "", "inspect");
            double retry = 0;
            if (!s.take_token(*call->client, retry))
                return refuse(s, connection, *call, MHD_HTTP_TOO_MANY_REQUESTS,
                              "client " + shown(call->client->name) + " is over its rate", "", "", "{}", retry);
            const bool json_body = call->route != Route::Batch;
            if (json_body ? !content_type_is(connection, {"application/json"})
                          : !content_type_is(connection, {"application/jsonl", "application/x-ndjson",
                                                          "application/x-jsonlines", "application/jsonlines"}))
                return refuse(s, connection, *call, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                              json_body ? "expected Content-Type: application/json"
                                        : "expected Content-Type: application/jsonl (JSON Lines)");
            call->limit = json_body ? call->config->limits.body_bytes : call->config->limits.batch_bytes;
            const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length != nullptr && std::strtoull(length, nullptr, 10) > call->limit)
                return refuse(s, connection, *call, MHD_HTTP_CONTENT_TOO_LARGE,
                              "the body is over the limit of " + std::to_string(call->limit) + " bytes");
        }
        return MHD_YES;
    }
    if (call->answered) {
        *upload_data_size = 0; // an answer is queued: the rest is not read
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        if (!call->too_large && call->body.size() + *upload_data_size <= call->limit)
            call->body.append(upload_data, *upload_data_size);
        else
            call->too_large = true;
        *upload_data_size = 0;
        return MHD_YES;
    }
    switch (call->route) {
    case Route::Health:
        call->answered = true;
        return send(connection, MHD_HTTP_OK, "{\"status\":\"alive\"}", "application/json");
    case Route::Ready: {
        call->answered = true;
        bool key_ok = true;
        if (s.token) {
            try {
                Request r{};
                r.kind = Kind::Id4;
                r.id = 1;
                char text[QR_CODE_HEX_LEN];
                auto sealer = s.sealers.take();
                try {
                    sealer->code(r, text);
                } catch (...) {
                    sealer.broken();
                    throw;
                }
            } catch (...) {
                key_ok = false;
            }
        }
        const bool audit_ok = s.audit->ready();
        const json j = {{"key", key_ok ? "ready" : "unusable"}, {"audit", audit_ok ? "ready" : "unwritable"}};
        return send(connection, key_ok && audit_ok ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, j.dump(),
                    "application/json");
    }
    case Route::Metrics:
        call->answered = true;
        return send(connection, MHD_HTTP_OK, s.metrics.text(s.audit->commits()), "text/plain; version=0.0.4");
    case Route::OpenApi:
        call->answered = true;
        return send(connection, MHD_HTTP_OK, std::string(kOpenApiJson, kOpenApiJsonSize), "application/json");
    case Route::Codes:
        if (call->too_large)
            return refuse(s, connection, *call, MHD_HTTP_CONTENT_TOO_LARGE,
                          "the body is over the limit of " + std::to_string(call->limit) + " bytes");
        return answer_code(s, connection, *call);
    case Route::Inspect:
        if (call->too_large)
            return refuse(s, connection, *call, MHD_HTTP_CONTENT_TOO_LARGE,
                          "the body is over the limit of " + std::to_string(call->limit) + " bytes");
        return answer_inspect(s, connection, *call);
    case Route::Batch: {
        if (call->too_large)
            return refuse(s, connection, *call, MHD_HTTP_CONTENT_TOO_LARGE,
                          "the body is over the limit of " + std::to_string(call->limit) + " bytes");
        call->answered = true;
        auto *b = new BatchResponse;
        b->stream = std::make_unique<BatchStream>(s, *call);
        MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, batch_read, b, batch_free);
        if (r == nullptr) {
            delete b;
            return MHD_NO;
        }
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "application/jsonl");
        MHD_add_response_header(r, "Cache-Control", "no-store");
        MHD_add_response_header(r, "X-Request-Id", call->request_id.c_str());
        log_line({{"level", "info"}, {"event", "batch"}, {"client", call->client->name}, {"request_id", call->request_id}});
        const MHD_Result res = MHD_queue_response(connection, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return res;
    }
    case Route::NotFound:
        break;
    }
    return MHD_NO;
}

void completed(void *cls, MHD_Connection *, void **con_cls, MHD_RequestTerminationCode)
{
    auto *call = static_cast<Call *>(*con_cls);
    if (call == nullptr)
        return;
    --static_cast<Listener *>(cls)->service->in_flight;
    delete call;
    *con_cls = nullptr;
}

// ---- listeners -----------------------------------------------------------------

bool is_loopback(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr);
    return false;
}

sockaddr_storage parse_listen(const std::string &text)
{
    sockaddr_storage a{};
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw UsageError{"--listen: expected ADDRESS:PORT (127.0.0.1:8443, [::1]:8443), got " + shown(text)};
    std::string host = text.substr(0, colon);
    uint64_t port = 0;
    if (!parse_number(text.substr(colon + 1), 65535, port))
        throw UsageError{"--listen: expected a port from 0 to 65535 after the colon, got " + shown(text)};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6.sin6_addr) != 1)
            throw UsageError{"--listen: not an IPv6 address: " + shown(host)};
    } else {
        auto &a4 = reinterpret_cast<sockaddr_in &>(a);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, host.c_str(), &a4.sin_addr) != 1)
            throw UsageError{"--listen: not an IPv4 address: " + shown(host)};
    }
    return a;
}

// A Unix socket that only its owner and `group` may connect to.
int unix_listener(const std::string &path, const std::string &group)
{
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path)
        throw UsageError{"--unix: the path is too long for a socket"};
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            throw UsageError{"--unix: " + shown(path) + " exists and is not a socket"};
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Failure{"--unix: cannot make a socket"};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    const mode_t old = umask(0177);
    const int bound = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    if (bound != 0) {
        close(fd);
        throw Failure{"--unix: cannot bind " + shown(path) + ": " + std::strerror(errno)};
    }
    if (!group.empty()) {
        const struct group *g = getgrnam(group.c_str());
        if (g == nullptr || chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0 ||
            chmod(path.c_str(), 0660) != 0) {
            close(fd);
            throw UsageError{"--unix-group: cannot give the socket to group " + shown(group)};
        }
    }
    if (listen(fd, 128) != 0) {
        close(fd);
        throw Failure{"--unix: cannot listen"};
    }
    return fd;
}

} // namespace

int serve(const Options &o)
{
    auto service = std::make_unique<Service>();
    Service &s = *service;
    s.options = o;
    // Signals are taken by this thread alone (sigwait below): blocked before
    // any other thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> faults;
    auto config = std::make_shared<ClientsConfig>(load_config(o.config, faults));
    if (o.listen.empty() && o.unix_path.empty())
        faults.push_back("--listen or --unix: give at least one place to listen");
    if (!o.key_file.empty() == !o.key_uri.empty())
        faults.push_back("--key-file FILE or --key pkcs11:...: give exactly one of them");
    if (!o.new_key_into.empty() && o.key_uri.empty())
        faults.push_back("--new-key-into: only with a context key in a token (--key pkcs11:...)");
    if (!config->unix_client.empty() && o.unix_group.empty())
        faults.push_back(o.config + ": unix_client: needs --unix-group (the one group that may use the socket)");
    const bool tls = !o.tls_cert.empty() || !o.tls_key.empty();
    sockaddr_storage address{};
    if (!o.listen.empty()) {
        try {
            address = parse_listen(o.listen);
            if (!tls && !(o.insecure_local && is_loopback(address)))
                faults.push_back(o.insecure_local ? "--insecure-local: only on a loopback address (127.0.0.1, [::1])"
                                                  : "--listen: TCP needs TLS (--tls-cert and --tls-key), or "
                                                    "--insecure-local on a loopback address");
        } catch (const UsageError &e) {
            faults.push_back(e.message);
        }
    }
    if (tls && (o.tls_cert.empty() || o.tls_key.empty()))
        faults.push_back("--tls-cert and --tls-key: give both");
    if (!o.tls_client_ca.empty() && !tls)
        faults.push_back("--tls-client-ca: only with --tls-cert and --tls-key");
    if (!faults.empty()) {
        std::string all;
        for (size_t i = 0; i < faults.size(); ++i)
            all += (i == 0 ? "" : "\n") + faults[i];
        throw UsageError{all, false};
    }
    s.set_clients(config);

    // The key: a file read once into memory, or a token with a session per
    // sealer.
    if (!o.key_file.empty()) {
        const Key key = read_key_file(o.key_file, "--key-file");
        s.key_fingerprint = key_fingerprint(key.data());
        // The sealers hold the key (in their contexts) as long as the pool.
        s.sealers.start(std::max<size_t>(o.sessions, 1),
                        [shared = std::make_shared<const Key>(key)] { return file_sealer(*shared); });
        s.decrypter = [shared = std::make_shared<const Key>(key)] { return key_decrypter(*shared); };
    } else {
        s.token = true;
        TokenOptions t;
        t.module = o.pkcs11_module;
        s.sealers.start(std::max<size_t>(o.sessions, 1),
                        [uri = o.key_uri, t] { return token_sealer(uri, "--key", t); });
        s.decrypter = [uri = o.key_uri, t] { return token_decrypter(uri, "--key", t); };
        s.key_fingerprint = o.key_uri.substr(0, o.key_uri.find('?'));
    }

    std::string instance = o.instance;
    if (instance.empty()) {
        char host[256] = {0};
        gethostname(host, sizeof host - 1);
        instance = std::string(host) + ":" + std::to_string(getpid());
    }
    s.audit = talven_audit::open(o.audit, instance);

    // TLS material stays in memory for the daemon's life.
    std::string cert, ca;
    SecretString tls_key(tls ? read_all(o.tls_key, "--tls-key", 1 << 20) : std::string());
    if (tls) {
        cert = read_all(o.tls_cert, "--tls-cert", 1 << 20);
        if (!o.tls_client_ca.empty())
            ca = read_all(o.tls_client_ca, "--tls-client-ca", 1 << 20);
    }

    Workers pool;
    pool.start(std::max(1u, o.threads));
    workers = &pool;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<MHD_Daemon *> daemons;
    auto start = [&](bool unix_socket, int fd) {
        auto l = std::make_unique<Listener>(Listener{&s, unix_socket, !unix_socket && tls});
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME |
                         MHD_USE_ERROR_LOG;
        if (l->tls)
            flags |= MHD_USE_TLS;
        std::vector<MHD_OptionItem> opts = {
            // Event loops: a code request waits on a worker, but a batch's
            // answer is made in its loop, which it holds while it runs.
            {MHD_OPTION_THREAD_POOL_SIZE, std::clamp(o.threads / 2, 2u, 8u), nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, o.connection_limit, nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(o.connection_memory), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, o.connection_timeout, nullptr},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&completed), l.get()},
        };
        if (!unix_socket)
            opts.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, o.per_ip_limit, nullptr});
        if (fd >= 0)
            opts.push_back({MHD_OPTION_LISTEN_SOCKET, fd, nullptr});
        else
            opts.push_back({MHD_OPTION_SOCK_ADDR, 0, &address});
        if (l->tls) {
            opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(cert.c_str())});
            opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(tls_key.str().c_str())});
            if (!ca.empty())
                opts.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char *>(ca.c_str())});
        }
        opts.push_back({MHD_OPTION_END, 0, nullptr});
        MHD_Daemon *d = MHD_start_daemon(flags, 0, nullptr, nullptr, &handle, l.get(), MHD_OPTION_ARRAY,
                                         opts.data(), MHD_OPTION_END);
        if (d == nullptr)
            throw Failure{unix_socket ? "--unix: the server did not start"
                                      : "--listen: the server did not start on " + shown(o.listen) +
                                            " (in use, or the TLS files are not a certificate and its key)"};
        daemons.push_back(d);
        listeners.push_back(std::move(l));
        return d;
    };
    if (!o.listen.empty()) {
        MHD_Daemon *d = start(false, -1);
        const MHD_DaemonInfo *info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
        const unsigned port = info != nullptr ? info->port : 0;
        log_line({{"level", "info"}, {"event", "listening"}, {"port", port}, {"tls", tls}, {"instance", instance}});
        if (!o.port_file.empty()) {
            OutputFile out(o.port_file, "--port-file");
            out.sink().write(std::to_string(port) + "\n");
            out.commit();
        }
    }
    if (!o.unix_path.empty()) {
        start(true, unix_listener(o.unix_path, o.unix_group));
        log_line({{"level", "info"}, {"event", "listening"}, {"unix", o.unix_path}, {"instance", instance}});
    }

    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0)
            continue;
        if (sig == SIGHUP) {
            std::vector<std::string> reload_faults;
            auto fresh = std::make_shared<ClientsConfig>(load_config(o.config, reload_faults));
            if (reload_faults.empty() && !fresh->unix_client.empty() && o.unix_group.empty())
                reload_faults.push_back(o.config + ": unix_client: needs --unix-group");
            if (reload_faults.empty()) {
                s.set_clients(fresh);
                log_line({{"level", "info"}, {"event", "reloaded"}, {"clients", fresh->clients.size()}});
            } else {
                for (const std::string &f : reload_faults)
                    log_line({{"level", "error"}, {"event", "reload_refused"}, {"fault", f}});
            }
            continue;
        }
        break;
    }
    // Stop accepting, let what is in flight finish, then stop.
    log_line({{"level", "info"}, {"event", "stopping"}, {"in_flight", s.in_flight.load()}});
    for (MHD_Daemon *d : daemons) {
        const MHD_socket fd = MHD_quiesce_daemon(d);
        if (fd != MHD_INVALID_SOCKET)
            close(fd);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (s.in_flight.load() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (MHD_Daemon *d : daemons)
        MHD_stop_daemon(d);
    if (!o.unix_path.empty())
        unlink(o.unix_path.c_str());
    log_line({{"level", "info"}, {"event", "stopped"}});
    return kExitOk;
}

} // namespace talven_service
