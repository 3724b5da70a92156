// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What the SQLite and PostgreSQL stores share: the canonical text of a record
// and its hash, the time stamps, and the group commit (one writer thread that
// commits every queued record in one transaction). A back end only says how
// one batch is committed and how the stored records are read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audit.h"

namespace talven_audit {
namespace detail {

constexpr const char *kZeroHash = "0000000000000000000000000000000000000000000000000000000000000000";

// The record's canonical text: a compact JSON array (UTF-8, no spaces, the
// escapes of a minimal JSON writer) of
//   [instance, seq, time, client, kind, request_id, fields, issued, reason,
//    key_fingerprint, code_sha256]
// where fields is the request's fields as the text stored (a JSON string, not
// an object) and issued is true or false.
std::string canonical_text(const Record &r);
// Lower-case hex SHA-256 of the 64 hex characters of prev followed by the
// canonical text.
std::string chain_hash(const Record &r);
// The time now, as records hold it: "2026-12-18T10:11:12.123456Z".
std::string now_text();
// A bound of an export ("2026-12-18", "2026-12-18T10:11:12Z",
// "2026-12-18T10:11:12.5Z") in the records' form; UsageError otherwise.
std::string time_bound(const std::string &text, const char *option);

// Fills seq, prev and hash of `batch` (whose entry, instance and time are set)
// to follow the head (last seq and hash) of its chain.
void link(std::vector<Record> &batch, std::int64_t head_seq, const std::string &head_hash);

// The group commit over a back end's commit_batch(). The destructor commits
// what is queued, then stops the writer.
class GroupStore : public Store {
public:
    explicit GroupStore(std::string instance);
    ~GroupStore() override;
    Record append(const Entry &entry) override;
    std::vector<Record> append_all(const std::vector<Entry> &entries) override;
    std::int64_t commits() const override;

protected:
    // Starts the writer; called last by the back end's constructor.
    void start();
    // Stops the writer after the queue is committed; called first by the
    // back end's destructor.
    void stop();
    // Links and commits `batch` in one transaction (throws Unavailable when
    // it cannot: then nothing of it is stored).
    virtual void commit_batch(std::vector<Record> &batch) = 0;
    const std::string instance_;

private:
    // What the writer hands back to a waiting append(): the record as
    // committed, or why it was not. A failure travels as text and append()
    // throws it in its own thread: no exception object is shared between
    // threads.
    struct Done {
        bool committed = false;
        Record record;
        std::string failure;
    };
    struct Pending {
        Record record;
        std::promise<Done> done;
    };
    void writer();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    bool stopping_ = false;
    std::int64_t commits_ = 0;
    mutable std::mutex commits_mutex_;
    std::thread thread_;
};

// A store that is only read (verify, export).
class Reader {
public:
    virtual ~Reader() = default;
    // Every record, by instance then seq.
    virtual void each_by_chain(const std::function<void(const Record &)> &f) = 0;
    // The records with from <= time < to (an empty bound: none), oldest first.
    virtual void each_by_time(const std::string &from, const std::string &to,
                              const std::function<void(const Record &)> &f) = 0;
};

// The back ends.
bool is_postgres(const std::string &where);
std::string sqlite_path(const std::string &where);
std::unique_ptr<Store> open_sqlite(const std::string &path, const std::string &instance);
std::unique_ptr<Reader> read_sqlite(const std::string &path);
std::unique_ptr<Store> open_postgres(const std::string &conninfo, const std::string &instance);
std::unique_ptr<Reader> read_postgres(const std::string &conninfo);

} // namespace detail
} // namespace talven_audit
