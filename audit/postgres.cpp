// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The PostgreSQL store through libpq: the same table as SQLite's with an
// instance column, so that several service instances share one database,
// each with its own chain. A lost connection is made again at the next
// commit or readiness probe; until then appends are Unavailable.
#include <libpq-fe.h>

#include <mutex>

#include "errors.h"
#include "store.h"

namespace talven_audit {
namespace detail {
namespace {

constexpr const char *kSchema = "CREATE TABLE IF NOT EXISTS audit_records ("
                                "instance text NOT NULL, seq bigint NOT NULL, time text NOT NULL, "
                                "client text NOT NULL, kind text NOT NULL, request_id text NOT NULL, "
                                "fields text NOT NULL, issued boolean NOT NULL, reason text NOT NULL, "
                                "key_fingerprint text NOT NULL, code_sha256 text NOT NULL, "
                                "prev text NOT NULL, hash text NOT NULL, PRIMARY KEY (instance, seq));"
                                "CREATE INDEX IF NOT EXISTS audit_records_time ON audit_records (time);";

constexpr const char *kColumns = "instance, seq, time, client, kind, request_id, fields, issued, reason, "
                                 "key_fingerprint, code_sha256, prev, hash";
constexpr int kColumnCount = 13;
// The most records one INSERT carries (its parameters stay under 65535).
constexpr size_t kRowsPerInsert = 1000;
// An advisory lock's key space of our own: the schema, and one per instance.
constexpr const char *kSchemaLock = "SELECT pg_advisory_xact_lock(747100)";

struct Result {
    PGresult *r = nullptr;
    explicit Result(PGresult *p) : r(p) {}
    ~Result() { PQclear(r); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
};

// Connects; the URI's own settings win over ours (a short connect timeout,
// so that a server that is down is found out quickly).
PGconn *connect(const std::string &conninfo)
{
    const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char *values[] = {"10", "talven", conninfo.c_str(), nullptr};
    return PQconnectdbParams(keys, values, 1);
}

std::string why(PGconn *c)
{
    std::string m = c != nullptr ? PQerrorMessage(c) : "out of memory";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

// A URI names a password only through the URI: never shown.
std::string shown(const std::string &conninfo)
{
    const size_t at = conninfo.find('@');
    const size_t scheme = conninfo.find("://");
    if (at == std::string::npos || scheme == std::string::npos || at < scheme)
        return conninfo.substr(0, conninfo.find('?'));
    return conninfo.substr(0, scheme + 3) + "..." + conninfo.substr(at, conninfo.find('?', at) - at);
}

void exec(PGconn *c, const char *sql, const char *what)
{
    Result r(PQexec(c, sql));
    const ExecStatusType s = PQresultStatus(r.r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw Unavailable(std::string("audit store: ") + what + ": " + why(c));
}

Record row(PGresult *r, int i)
{
    auto v = [&](int c) { return std::string(PQgetvalue(r, i, c), static_cast<size_t>(PQgetlength(r, i, c))); };
    Record rec;
    rec.instance = v(0);
    rec.seq = std::stoll(v(1));
    rec.time = v(2);
    rec.entry.client = v(3);
    rec.entry.kind = v(4);
    rec.entry.request_id = v(5);
    rec.entry.fields_json = v(6);
    rec.entry.issued = v(7) == "t";
    rec.entry.reason = v(8);
    rec.entry.key_fingerprint = v(9);
    rec.entry.code_sha256 = v(10);
    rec.prev = v(11);
    rec.hash = v(12);
    return rec;
}

class Connection {
public:
    explicit Connection(std::string conninfo) : conninfo_(std::move(conninfo)) {}
    ~Connection() { PQfinish(c_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The connection, made (again) when there is none or it was lost.
    PGconn *get()
    {
        if (c_ != nullptr && PQstatus(c_) == CONNECTION_OK)
            return c_;
        PQfinish(c_);
        c_ = connect(conninfo_);
        if (PQstatus(c_) != CONNECTION_OK)
            throw Unavailable("audit store: cannot reach " + shown(conninfo_) + ": " + why(c_));
        // The server's notices ("already exists, skipping") are no concern of
        // the service's log.
        PQsetNoticeProcessor(c_, [](void *, const char *) {}, nullptr);
        // Every commit waits for the server's disk, whatever the server's default.
        exec(c_, "SET synchronous_commit = on", "settings");
        return c_;
    }

private:
    std::string conninfo_;
    PGconn *c_ = nullptr;
};

class PostgresStore final : public GroupStore {
public:
    PostgresStore(const std::string &conninfo, const std::string &instance) : GroupStore(instance), conn_(conninfo)
    {
        PGconn *c = conn_.get();
        // Instances that start together make the table once.
        exec(c, "BEGIN", "begin");
        try {
            exec(c, kSchemaLock, "locking the schema");
            exec(c, kSchema, "its table");
            exec(c, "COMMIT", "commit");
        } catch (...) {
            PQclear(PQexec(c, "ROLLBACK"));
            throw;
        }
        start();
    }
    ~PostgresStore() override { stop(); }

    bool ready() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            PGconn *c = begin();
            exec(c, "ROLLBACK", "probe");
            return true;
        } catch (const Unavailable &) {
            return false;
        }
    }

protected:
    void commit_batch(std::vector<Record> &batch) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PGconn *c = begin();
        try {
            // Another process with the same instance name waits here: one
            // chain has one writer at a time.
            {
                const char *args[] = {instance_.c_str()};
                Result r(PQexecParams(c, "SELECT pg_advisory_xact_lock(747101, hashtext($1))", 1, nullptr, args,
                                      nullptr, nullptr, 0));
                if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
                    throw Unavailable("audit store: locking the chain: " + why(c));
            }
            std::int64_t seq = 0;
            std::string hash;
            {
                const char *args[] = {instance_.c_str()};
                Result r(PQexecParams(c, "SELECT seq, hash FROM audit_records WHERE instance = $1 "
                                         "ORDER BY seq DESC LIMIT 1",
                                      1, nullptr, args, nullptr, nullptr, 0));
                if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
                    throw Unavailable("audit store: reading the chain's head: " + why(c));
                if (PQntuples(r.r) == 1) {
                    seq = std::stoll(PQgetvalue(r.r, 0, 0));
                    hash = PQgetvalue(r.r, 0, 1);
                }
            }
            link(batch, seq, hash);
            for (size_t at = 0; at < batch.size(); at += kRowsPerInsert)
                insert(c, batch, at, std::min(batch.size(), at + kRowsPerInsert));
            exec(c, "COMMIT", "commit");
        } catch (...) {
            if (PQstatus(c) == CONNECTION_OK)
                PQclear(PQexec(c, "ROLLBACK"));
            throw;
        }
    }

private:
    // A transaction begun. A connection found lost at its first statement (the
    // server restarted while it was idle) is made again once: nothing was sent
    // on it that could have been committed.
    PGconn *begin()
    {
        PGconn *c = conn_.get();
        {
            Result r(PQexec(c, "BEGIN"));
            if (PQresultStatus(r.r) == PGRES_COMMAND_OK)
                return c;
        }
        if (PQstatus(c) == CONNECTION_OK)
            throw Unavailable("audit store: begin: " + why(c));
        c = conn_.get();
        exec(c, "BEGIN", "begin");
        return c;
    }

    static void insert(PGconn *c, const std::vector<Record> &batch, size_t from, size_t to)
    {
        std::string sql = std::string("INSERT INTO audit_records (") + kColumns + ") VALUES ";
        std::vector<std::string> values;
        values.reserve((to - from) * kColumnCount);
        for (size_t i = from; i < to; ++i) {
            const Record &r = batch[i];
            const Entry &e = r.entry;
            for (std::string v : {r.instance, std::to_string(r.seq), r.time, e.client, e.kind, e.request_id,
                                  e.fields_json, std::string(e.issued ? "true" : "false"), e.reason,
                                  e.key_fingerprint, e.code_sha256, r.prev, r.hash})
                values.push_back(std::move(v));
            sql += i == from ? "(" : ",(";
            for (int k = 0; k < kColumnCount; ++k)
                sql += (k == 0 ? "$" : ",$") + std::to_string((i - from) * kColumnCount + static_cast<size_t>(k) + 1);
            sql += ")";
        }
        std::vector<const char *> args;
        args.reserve(values.size());
        for (const std::string &v : values)
            args.push_back(v.c_str());
        Result r(PQexecParams(c, sql.c_str(), static_cast<int>(args.size()), nullptr, args.data(), nullptr, nullptr,
                              0));
        if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
            throw Unavailable("audit store: adding records: " + why(c));
    }

    std::mutex mutex_;
    Connection conn_;
};

class PostgresReader final : public Reader {
public:
    explicit PostgresReader(const std::string &conninfo) : conn_(conninfo) {}

    void each_by_chain(const std::function<void(const Record &)> &f) override
    {
        run(std::string("SELECT ") + kColumns + " FROM audit_records ORDER BY instance, seq", {}, f);
    }

    void each_by_time(const std::string &from, const std::string &to,
                      const std::function<void(const Record &)> &f) override
    {
        std::string sql = std::string("SELECT ") + kColumns + " FROM audit_records WHERE true";
        std::vector<std::string> args;
        if (!from.empty()) {
            args.push_back(from);
            sql += " AND time >= $" + std::to_string(args.size());
        }
        if (!to.empty()) {
            args.push_back(to);
            sql += " AND time < $" + std::to_string(args.size());
        }
        // The C collation: times compare byte by byte, as they are written.
        run(sql + " ORDER BY time COLLATE \"C\", instance COLLATE \"C\", seq", args, f);
    }

private:
    // Rows one at a time: a store of any size is read in bounded memory.
    void run(const std::string &sql, const std::vector<std::string> &args,
             const std::function<void(const Record &)> &f)
    {
        PGconn *c = conn_.get();
        std::vector<const char *> p;
        for (const std::string &a : args)
            p.push_back(a.c_str());
        if (PQsendQueryParams(c, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0) !=
                1 ||
            PQsetSingleRowMode(c) != 1)
            throw Unavailable("audit store: reading the records: " + why(c));
        std::string error;
        for (;;) {
            Result r(PQgetResult(c));
            if (r.r == nullptr)
                break;
            const ExecStatusType s = PQresultStatus(r.r);
            if (s == PGRES_SINGLE_TUPLE) {
                if (error.empty())
                    f(row(r.r, 0));
            } else if (s != PGRES_TUPLES_OK && error.empty()) {
                error = why(c);
            }
        }
        if (!error.empty())
            throw Unavailable("audit store: reading the records: " + error);
    }
    Connection conn_;
};

} // namespace

std::unique_ptr<Store> open_postgres(const std::string &conninfo, const std::string &instance)
{
    return std::make_unique<PostgresStore>(conninfo, instance);
}

std::unique_ptr<Reader> read_postgres(const std::string &conninfo)
{
    return std::make_unique<PostgresReader>(conninfo);
}

} // namespace detail
} // namespace talven_audit
