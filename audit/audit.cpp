// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The stores' shared half: records' canonical text and hash, the group
// commit, and verify and export over either back end.
#include "audit.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "errors.h"
#include "mbedtls_compat.h"
#include "store.h"
#include "text_forms.h"

namespace talven_audit {
namespace detail {

// Turns entries into hash-chained records and makes them durable in groups, over either back end.
// append_all queues pending records under mutex_ and blocks on their futures; one writer thread
// takes the whole queue, passes it to the back end's commit_batch, which uses link to number and
// hash it, and then answers the futures. verify recomputes the same hashes from a Reader's rows,
// and export_jsonl writes those rows out as JSON Lines. A back end calls start once its
// commit_batch can run, and stop before its own members are destroyed.
std::string canonical_text(const Record &r)
{
    const Entry &e = r.entry;
    nlohmann::json a = nlohmann::json::array({r.instance, r.seq, r.time, e.client, e.kind, e.request_id,
                                              e.fields_json, e.issued, e.reason, e.key_fingerprint,
                                              e.code_sha256});
    // A byte that is not UTF-8 stands as U+FFFD in this text (never a
    // failure): the store keeps the bytes, and verify recomputes the same.
    return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

static std::string hex(const unsigned char *data, size_t size)
{
    return talven_core::hex_text(data, size);
}

// Needs r.prev and every canonical field set beforehand; r.hash itself is not covered. As prev
// goes in, a change to one record shows in the hashes of all that follow it.
std::string chain_hash(const Record &r)
{
    const std::string text = r.prev + canonical_text(r);
    unsigned char digest[32];
    (void)talven::mbed::sha256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return hex(digest, sizeof digest);
}

// Fixed width and in UTC, so that comparing two of these texts as strings also compares the times.
std::string now_text()
{
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(us % 1000000));
    return text;
}

// Brings a bound to the exact form of now_text, so that it compares with stored times as a string:
// "2026-12-18" becomes "2026-12-18T00:00:00.000000Z", and a seconds part of "12.5Z" becomes
// "12.500000Z".
std::string time_bound(const std::string &text, const char *option)
{
    auto bad = [&] {
        return talven_core::UsageError{std::string(option) + ": expected a UTC time such as 2026-12-18 or "
                                                             "2026-12-18T10:11:12Z, got '" + text + "'"};
    };
    // False, not a read past the end, when the text is too short.
    auto digits = [&](size_t at, size_t n) {
        if (text.size() < at + n)
            return false;
        for (size_t i = at; i < at + n; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        return true;
    };
    if (!digits(0, 4) || text.size() < 10 || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2))
        throw bad();
    std::string out = text.substr(0, 10);
    if (text.size() == 10)
        return out + "T00:00:00.000000Z";
    if (text.size() < 20 || text[10] != 'T' || !digits(11, 2) || text[13] != ':' || !digits(14, 2) ||
        text[16] != ':' || !digits(17, 2))
        throw bad();
    // Takes "T10:11:12", positions 10 to 18; position 19 exists because the size is at least 20
    // here.
    out += text.substr(10, 9);
    std::string fraction;
    size_t at = 19;
    if (text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            fraction += text[at++];
        if (fraction.empty() || fraction.size() > 6)
            throw bad();
    }
    // Exactly one character, the Z, may be left. The size is compared first, so a text that ends
    // after its fraction is refused without being indexed.
    if (at + 1 != text.size() || text[at] != 'Z')
        throw bad();
    // Zeros go on the right, as these are decimal places: "5" becomes "500000", half a second.
    fraction.resize(6, '0');
    return out + "." + fraction + "Z";
}

// Continues the chain from its head: with head_seq 4, a batch of two gets 5 and 6, and the
// second's prev is the first's new hash. A head_seq of 0 means an empty chain, and head_hash is
// then ignored.
void link(std::vector<Record> &batch, std::int64_t head_seq, const std::string &head_hash)
{
    std::string prev = head_seq == 0 ? std::string(kZeroHash) : head_hash;
    for (Record &r : batch) {
        r.seq = ++head_seq;
        r.prev = prev;
        r.hash = chain_hash(r);
        prev = r.hash;
    }
}

GroupStore::GroupStore(std::string instance) : instance_(std::move(instance)) {}

GroupStore::~GroupStore() { stop(); }

void GroupStore::start() { thread_ = std::thread([this] { writer(); }); }

// May run twice, from the derived destructor and then from the base's; the second call finds
// nothing to join.
void GroupStore::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the writer cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// append_all returns one record per entry or throws, so front() exists.
Record GroupStore::append(const Entry &entry) { return std::move(append_all({entry}).front()); }

std::vector<Record> GroupStore::append_all(const std::vector<Entry> &entries)
{
    std::vector<std::future<Done>> done;
    done.reserve(entries.size());
    {
        // Queued under one hold of the lock: the writer takes them all in the
        // same transaction.
        std::lock_guard<std::mutex> lock(mutex_);
        // Once stopping, the writer may already have left, and a future queued now would never be
        // answered.
        if (stopping_)
            throw Unavailable("the audit store is closing");
        const std::string time = now_text();
        for (const Entry &entry : entries) {
            Pending &p = queue_.emplace_back();
            p.record.entry = entry;
            p.record.instance = instance_;
            p.record.time = time;
            done.push_back(p.done.get_future());
        }
    }
    wake_.notify_one();
    std::vector<Record> records;
    records.reserve(entries.size());
    std::string failure;
    for (auto &f : done) {
        Done d = f.get();
        if (!d.committed)
            failure = d.failure;
        else
            records.push_back(std::move(d.record));
    }
    // Entries queued together share one commit, so a failure means that none of them was stored.
    if (!failure.empty() || records.size() != entries.size())
        throw Unavailable(failure.empty() ? "the audit store failed" : failure);
    return records;
}

// Counts transactions, not records: a batch of 50 adds one.
std::int64_t GroupStore::commits() const
{
    std::lock_guard<std::mutex> lock(commits_mutex_);
    return commits_;
}

// Appends that arrive during a commit gather in queue_ and share the next one.
void GroupStore::writer()
{
    for (;;) {
        std::deque<Pending> taken;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Stopping ends the loop only when the queue is empty, so callers already waiting
            // still get their answer.
            if (queue_.empty())
                return; // stopping, and nothing is left
            // The swap empties the queue quickly and frees the mutex, so callers can queue while
            // the commit runs.
            taken.swap(queue_);
        }
        std::vector<Record> batch;
        batch.reserve(taken.size());
        // The copies keep the queue's order: batch[i] belongs to taken[i]. commit_batch fills in
        // seq, prev and hash in the copies.
        for (Pending &p : taken)
            batch.push_back(p.record);
        bool committed = false;
        std::string failure = "the audit store failed";
        // An exception that left this thread would end the process, so each one becomes a failure
        // handed to the waiting callers.
        try {
            commit_batch(batch);
            committed = true;
        } catch (const Unavailable &e) {
            failure = e.what();
        } catch (...) {
        }
        if (!committed) {
            for (Pending &p : taken)
                p.done.set_value(Done{false, {}, failure});
            continue;
        }
        {
            // Counted before the promises are set, so a caller whose append has returned finds its
            // commit in the count.
            std::lock_guard<std::mutex> lock(commits_mutex_);
            ++commits_;
        }
        for (size_t i = 0; i < taken.size(); ++i)
            taken[i].done.set_value(Done{true, std::move(batch[i]), {}});
    }
}

bool is_postgres(const std::string &where)
{
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::string sqlite_path(const std::string &where)
{
    std::string path = where.rfind("sqlite:", 0) == 0 ? where.substr(7) : where;
    if (path.empty())
        throw talven_core::UsageError{"--audit: expected a file path, sqlite:PATH or postgresql://..., got '" +
                                      where + "'"};
    // Keeps a URL of another scheme from being taken for a file name.
    if (path.find("://") != std::string::npos)
        throw talven_core::UsageError{"--audit: unknown kind of store '" + where +
                                      "' (expected a file path, sqlite:PATH or postgresql://...)"};
    return path;
}

static std::unique_ptr<Reader> reader(const std::string &where)
{
    return is_postgres(where) ? read_postgres(where) : read_sqlite(sqlite_path(where));
}

} // namespace detail

std::unique_ptr<Store> open(const std::string &where, const std::string &instance)
{
    if (instance.empty())
        throw talven_core::UsageError{"the audit's instance name is empty"};
    if (detail::is_postgres(where))
        return detail::open_postgres(where, instance);
    return detail::open_sqlite(detail::sqlite_path(where), instance);
}

// Relies on rows grouped by instance with seq ascending. After the first broken record the rest
// are still counted in records, but no longer checked or counted in chains.
Verdict verify(const std::string &where)
{
    Verdict v;
    std::string instance, prev;
    std::int64_t seq = 0;
    bool first = true;
    detail::reader(where)->each_by_chain([&](const Record &r) {
        ++v.records;
        if (!v.ok)
            return;
        auto broken = [&](const std::string &what) {
            v.ok = false;
            v.first_broken = "instance " + r.instance + " record " + std::to_string(r.seq) + ": " + what;
        };
        // The flag starts a chain at the first row even if its instance name equals the initial
        // empty string.
        if (first || r.instance != instance) {
            first = false;
            ++v.chains;
            instance = r.instance;
            seq = 0;
            prev = detail::kZeroHash;
        }
        // After record 4, a record 6 gives "record 5 is missing" and a record 8 gives "records 5
        // to 7 are missing".
        if (r.seq != seq + 1)
            return broken(r.seq <= seq ? "out of order" // cannot happen with a unique (instance, seq)
                                       : seq + 1 == r.seq - 1 ? "record " + std::to_string(seq + 1) + " is missing"
                                                              : "records " + std::to_string(seq + 1) + " to " +
                                                                    std::to_string(r.seq - 1) + " are missing");
        if (r.prev != prev)
            return broken("its prev does not match the hash of record " + std::to_string(seq) +
                          " (a record was changed, removed, inserted or moved before it)");
        if (detail::chain_hash(r) != r.hash)
            return broken("its hash does not match its content (the record was changed)");
        seq = r.seq;
        prev = r.hash;
    });
    return v;
}

std::int64_t export_jsonl(const std::string &where, const std::string &from, const std::string &to, std::ostream &out)
{
    // Both bounds are parsed before the store is opened, so a malformed one throws with nothing
    // written.
    const std::string lo = from.empty() ? "" : detail::time_bound(from, "--from");
    const std::string hi = to.empty() ? "" : detail::time_bound(to, "--to");
    std::int64_t count = 0;
    detail::reader(where)->each_by_time(lo, hi, [&](const Record &r) {
        const Entry &e = r.entry;
        nlohmann::ordered_json line;
        line["time"] = r.time;
        line["instance"] = r.instance;
        line["seq"] = r.seq;
        line["client"] = e.client;
        line["kind"] = e.kind;
        line["request_id"] = e.request_id;
        // Parsing without exceptions gives a discarded value for text that is not JSON; that text
        // is then exported as a plain string instead of an object.
        auto fields = nlohmann::ordered_json::parse(e.fields_json, nullptr, false);
        line["fields"] = fields.is_discarded() ? nlohmann::ordered_json(e.fields_json) : fields;
        line["issued"] = e.issued;
        line["reason"] = e.reason;
        line["key_fingerprint"] = e.key_fingerprint;
        line["code_sha256"] = e.code_sha256;
        line["prev"] = r.prev;
        line["hash"] = r.hash;
        out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        ++count;
    });
    out.flush();
    return count;
}

} // namespace talven_audit
