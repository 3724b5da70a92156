// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The service's parts share these: its state, one request's state across
// libmicrohttpd's calls, and the functions each part offers the others.
#pragma once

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

// The OpenAPI document, embedded at build time.
extern const char kOpenApiJson[];
extern const size_t kOpenApiJsonSize;

namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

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

// The lines of a batch decided together: sealed in one round of token calls,
// recorded in one commit.
constexpr size_t kBatchChunk = 256;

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

// ---- a batch's answers, kept on disk until its body has been read ----------------

// An unnamed file (never a name another process could open or a link could
// redirect), its contents encrypted with AES-CTR under a key drawn for it
// alone, which dies with it. Written once from its start, then read once.
class Spool {
public:
    // Throws Failure when no such file can be made in `dir`.
    explicit Spool(const std::string &dir);
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Appends `text`; throws Failure when it cannot, the spool then ending
    // with the text before.
    void write(std::string_view text);
    // The next bytes, up to `max` (0 at the end); throws Failure.
    size_t read(char *out, size_t max);
    uint64_t size() const { return written_; }

private:
    struct Cipher;
    std::unique_ptr<Cipher> cipher_;
    platform::File file_;
    uint64_t written_ = 0, read_ = 0;
    bool failed_ = false;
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
    // With a token, the sealers of /v1/codes/batch: fewer, each sealing a
    // chunk of records per round of calls (one code costs a round of three,
    // so single codes keep the sealers above). Unused with a key file.
    SealerPool batch_sealers;
    // A decrypter over the same key, opened per inspect request.
    std::function<std::unique_ptr<BlockDecrypter>()> decrypter;
    bool token = false;
    std::string key_fingerprint;
    std::unique_ptr<talven_audit::Store> audit;
    Metrics metrics;
    std::atomic<int> in_flight{0};
    std::string spool_dir; // where batches keep their answers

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

// A batch being read: its lines decided as they arrive (batch.cpp).
class BatchUpload;
struct BatchUploadDelete {
    void operator()(BatchUpload *b) const;
};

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
    std::unique_ptr<BatchUpload, BatchUploadDelete> batch;
    const char *allow = nullptr; // the route's method
    // A code request decided on a worker: its answer, ready once `decided`.
    bool submitted = false;
    std::atomic<bool> decided{false};
    unsigned reply_status = 0;
    std::string reply;
};


// ---- shared by the parts ----------------------------------------------------------

// log.cpp: one JSON line on standard error per event.
std::string utc_now();
void log_line(json fields);

// http.cpp: the glue over libmicrohttpd and small helpers.
std::string new_request_id();
std::string sha256_hex(std::string_view data);
bool same_digest(const std::array<uint8_t, 32> &a, const uint8_t *b);
MHD_Result send(MHD_Connection *connection, unsigned status, const std::string &body, const char *type,
                double retry_after = 0, const std::string &request_id = "", const char *allow = nullptr);
std::string error_body(const std::string &reason, const std::string &field);
bool content_type_is(MHD_Connection *connection, std::initializer_list<const char *> types);

// decide.cpp: one row checked, sealed and recorded; refusals recorded then sent.
struct Outcome {
    unsigned status = 200;
    std::string kind;      // a kind's name from the kinds' table, or ""
    std::string reason, field;
    std::string code;      // 96 characters when issued
    std::string fields_json;
    std::string new_key_fingerprint;
};

std::string fields_for_audit(const Row *row, const std::vector<std::string> &columns,
                             const std::string &new_key_fingerprint);
// What a checked row needs next.
enum class Next {
    Decided, // refused: `out` says why
    Seal,    // `request` is ready for its code
    Rotate,  // a key change whose new key is drawn in the token (decide_row does it)
};
// Checks one row as a batch row is checked and the client's scope, up to its
// sealing.
Next check_row(Service &s, const Client &client, const Row &row, const std::vector<std::string> &columns,
               Outcome &out, Request &request);
// Seals n checked requests with one sealer of `pool`, in its chunks, and sets each
// out's code (or its 503 and reason when the key is not usable).
void seal_requests(Service &s, SealerPool &pool, Request *requests, Outcome *const *outs, size_t n);
// check_row, then the code or the key change.
void decide_row(Service &s, const Client &client, const Row &row, const std::vector<std::string> &columns,
                Outcome &out);
// Appends the record of a decided request; false when the store could not
// make it durable (the answer is then 503 and nothing is issued).
bool record(Service &s, const Call &call, const std::string &request_id, const Outcome &o);
// The same for several (request id, outcome), in one commit: all or none.
bool record_all(Service &s, const Call &call, const std::vector<std::pair<std::string, const Outcome *>> &decided);
MHD_Result refuse(Service &s, MHD_Connection *connection, Call &call, unsigned status, const std::string &reason,
                  const std::string &field = "", const std::string &kind = "", const std::string &fields_json = "{}",
                  double retry_after = 0);

// clients.cpp: who is asking.
const Client *authenticate(const Listener &l, MHD_Connection *connection, const ClientsConfig &config,
                           std::string &reason);

// codes.cpp: POST /v1/codes, decided on a worker while the connection waits.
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

extern Workers *workers;
MHD_Result answer_code(Service &s, MHD_Connection *connection, Call &call);

// batch.cpp: POST /v1/codes/batch. Its lines are decided as the body arrives,
// their answers spooled; once the body has been read the answer streams from
// the spool. start_batch throws Failure when no spool can be made.
void start_batch(Service &s, Call &call);
void read_batch(Call &call, const char *data, size_t size);
MHD_Result answer_batch(Service &s, MHD_Connection *connection, Call &call);

// inspect.cpp: POST /v1/inspect.
MHD_Result answer_inspect(Service &s, MHD_Connection *connection, Call &call);

// routes.cpp: libmicrohttpd's request and completion callbacks.
MHD_Result handle(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *upload_data, size_t *upload_data_size, void **con_cls);
void completed(void *cls, MHD_Connection *, void **con_cls, MHD_RequestTerminationCode);

} // namespace internal
} // namespace talven_service
