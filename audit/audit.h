// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The audit trail of the service: one record per request, issued or refused,
// appended durably to a chain of its instance's records in SQLite or
// PostgreSQL, verified and exported by the companion. A record never holds a
// key or a code: a new key appears only as its fingerprint, a code only as the
// SHA-256 of its text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace talven_audit {

// What the service knows of one request when it is decided.
struct Entry {
    std::string client;          // the configured client's name ("-" when none was recognised)
    std::string kind;            // the kind's name, "inspect", or "" when unknown
    std::string request_id;      // the id the answer carries
    std::string fields_json;     // the request's fields as one JSON object, any new_key as its fingerprint
    bool issued = false;         // true: a code (or an inspection) was answered
    std::string reason;          // the refusal's reason ("" when issued)
    std::string key_fingerprint; // the sealing key's fingerprint ("" when none was used)
    std::string code_sha256;     // lower-case hex SHA-256 of the code text ("" when none)
};

// A record as stored: the entry, where it sits in its chain, and the chain's
// hashes (lower-case hex SHA-256; the first record's prev is 64 zeros).
struct Record {
    Entry entry;
    std::string instance; // the chain's name: one chain per service instance
    std::int64_t seq = 0; // 1, 2, 3... within the instance
    std::string time;     // UTC, RFC 3339 with microseconds ("2026-12-18T10:11:12.123456Z")
    std::string prev;     // the hash of the instance's record seq - 1
    std::string hash;     // SHA-256 over prev and the record's canonical text
};

// An audit store. append() may be called from many threads at once; it
// returns only when the record is durable (records of concurrent callers share
// one commit) and throws talven_audit::Unavailable when it cannot be made so,
// in which case nothing may be answered.
class Store {
public:
    virtual ~Store() = default;
    virtual Record append(const Entry &entry) = 0;
    // Appends several records in one commit, in their order: all of them are
    // durable when it returns, or none is stored and it throws Unavailable.
    virtual std::vector<Record> append_all(const std::vector<Entry> &entries) = 0;
    // True when a record could be appended now (for a readiness probe).
    virtual bool ready() = 0;
    // How many transactions committed records so far: fewer than the records
    // when concurrent appends shared commits (for metrics and tests).
    virtual std::int64_t commits() const { return 0; }
};

struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opens the store WHERE names: a file path or "sqlite:PATH" for SQLite (made
// 0600 when new), "postgresql://..." or "postgres://..." for PostgreSQL. The
// instance names this process's chain; a chain that exists is continued.
// Throws talven_core::UsageError for a WHERE it cannot read and
// talven_audit::Unavailable when the store cannot be reached.
std::unique_ptr<Store> open(const std::string &where, const std::string &instance);

// The result of checking every chain of a store.
struct Verdict {
    std::int64_t records = 0;
    std::int64_t chains = 0;
    bool ok = true;
    std::string first_broken; // "instance NAME record SEQ: what is wrong" when !ok
};
Verdict verify(const std::string &where);

// Writes the records whose time is in [from, to) as JSON Lines, oldest first
// (empty from or to: unbounded); returns how many.
std::int64_t export_jsonl(const std::string &where, const std::string &from, const std::string &to, std::ostream &out);

} // namespace talven_audit
