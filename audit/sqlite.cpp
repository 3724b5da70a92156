// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The SQLite store: one file (mode 0600 when new, never reached through a
// link) in WAL mode with synchronous=FULL, one table of records.
#include <sqlite3.h>

#include <unistd.h>

#include <mutex>

#include "errors.h"
#include "platform.h"
#include "store.h"

namespace talven_audit {
namespace platform = talven_core::platform;
namespace detail {
namespace {

// Keeps the audit records in one SQLite file, written through SqliteStore and read back through
// SqliteReader. open_db checks the path for both, and creates the file only for the store. The
// GroupStore writer thread calls commit_batch, which reads the chain's head, links the batch to it
// and inserts the records, all in one transaction. ready uses the same connection, so both hold
// db_mutex_. The primary key refuses a second record with the same instance and seq.
constexpr const char *kSchema = "CREATE TABLE IF NOT EXISTS audit_records ("
                                "instance TEXT NOT NULL, seq INTEGER NOT NULL, time TEXT NOT NULL, "
                                "client TEXT NOT NULL, kind TEXT NOT NULL, request_id TEXT NOT NULL, "
                                "fields TEXT NOT NULL, issued INTEGER NOT NULL, reason TEXT NOT NULL, "
                                "key_fingerprint TEXT NOT NULL, code_sha256 TEXT NOT NULL, "
                                "prev TEXT NOT NULL, hash TEXT NOT NULL, PRIMARY KEY (instance, seq));"
                                "CREATE INDEX IF NOT EXISTS audit_records_time ON audit_records (time);";

// This order is a contract: row reads the columns by position, 0 to 12, and insert binds them as
// parameters 1 to 13. A change here must be made in both.
constexpr const char *kColumns = "instance, seq, time, client, kind, request_id, fields, issued, reason, "
                                 "key_fingerprint, code_sha256, prev, hash";

// How long a commit waits for another process's write lock before the store
// counts as unavailable, and how long a readiness probe waits.
constexpr int kWriterWaitMs = 10000;
constexpr int kProbeWaitMs = 1000;

// Closing a null handle does nothing, so a Db that was never opened can be destroyed too.
struct Db {
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close_v2(db); }
};

struct Stmt {
    sqlite3_stmt *s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// The text is fetched before its byte count, so the count is that of the UTF-8 form. Using the
// count keeps any zero byte inside the value; NULL becomes an empty string.
std::string text_of(sqlite3_stmt *s, int column)
{
    const unsigned char *t = sqlite3_column_text(s, column);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(t),
                                                      static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

Record row(sqlite3_stmt *s)
{
    Record r;
    r.instance = text_of(s, 0);
    r.seq = sqlite3_column_int64(s, 1);
    r.time = text_of(s, 2);
    r.entry.client = text_of(s, 3);
    r.entry.kind = text_of(s, 4);
    r.entry.request_id = text_of(s, 5);
    r.entry.fields_json = text_of(s, 6);
    r.entry.issued = sqlite3_column_int64(s, 7) != 0;
    r.entry.reason = text_of(s, 8);
    r.entry.key_fingerprint = text_of(s, 9);
    r.entry.code_sha256 = text_of(s, 10);
    r.prev = text_of(s, 11);
    r.hash = text_of(s, 12);
    return r;
}

// The handle is null when SQLite could not allocate one, and there is then no error text to ask
// for.
std::string message(sqlite3 *db, const std::string &what)
{
    return "audit store: " + what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// Opens the file: made new with mode 0600 (never through a link) when it is
// not there; a link in its place is refused.
void open_db(Db &d, const std::string &path, bool write)
{
    const platform::Entry entry = platform::look(path);
    if (entry.link)
        throw talven_core::UsageError{"--audit: '" + path + "' is a symbolic link; give the file itself", false};
    if (entry.exists && !entry.regular)
        throw talven_core::UsageError{"--audit: '" + path + "' is not a regular file", false};
    if (!entry.exists) {
        // Reading never creates the file, so a mistyped path is an error instead of an empty store
        // that verifies.
        if (!write)
            throw talven_core::UsageError{"--audit: '" + path + "' does not exist", false};
        const size_t cut = path.find_last_of(platform::kPathSeparators);
        // "audit.db" gives "." and "audit.db", "/audit.db" gives "/" and "audit.db", and
        // "/var/a.db" gives "/var" and "a.db".
        const std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        try {
            platform::Directory d2(dir, "--audit", false, true);
            platform::Error error;
            platform::File f = platform::create_private(d2, name.c_str(), error);
            // A file that exists by now was made by another process since the look above; it is
            // opened like any other.
            if (error && !error.exists())
                throw Unavailable("audit store: cannot create '" + path + "': " + error.text());
            if (f && f.close())
                throw Unavailable("audit store: cannot create '" + path + "'");
            (void)platform::sync_names(d2);
        } catch (const talven_core::Failure &e) {
            throw Unavailable("audit store: " + e.message);
        }
    }
    // There is no SQLITE_OPEN_CREATE, so SQLite itself never makes the file, and NOFOLLOW refuses
    // a link that took its place after the look.
    const int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW |
                      SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr) != SQLITE_OK)
        throw Unavailable(message(d.db, "cannot open '" + path + "'"));
    sqlite3_extended_result_codes(d.db, 1);
    // Writers of other processes on the same file wait their turn.
    sqlite3_busy_timeout(d.db, kWriterWaitMs);
}

void exec(sqlite3 *db, const char *sql, const char *what)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw Unavailable(message(db, what));
}

class SqliteStore final : public GroupStore {
public:
    // The order matters: the table must exist before statements on it can be prepared, and the
    // writer thread starts last because commit_batch uses them both.
    SqliteStore(const std::string &path, const std::string &instance) : GroupStore(instance), path_(path)
    {
        open_db(db_, path, true);
        exec(db_.db, "PRAGMA journal_mode=WAL", "WAL mode");
        // In WAL mode FULL syncs the log at each commit; with NORMAL a power cut could lose
        // commits already reported as durable.
        exec(db_.db, "PRAGMA synchronous=FULL", "synchronous mode");
        exec(db_.db, kSchema, "its table");
        prepare(head_, "SELECT seq, hash FROM audit_records WHERE instance = ?1 ORDER BY seq DESC LIMIT 1");
        prepare(insert_, (std::string("INSERT INTO audit_records (") + kColumns +
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)").c_str());
        start();
    }
    // Stops the thread while db_ and the statements still exist; in the base's destructor they
    // would be gone, and this commit_batch with them.
    ~SqliteStore() override { stop(); }

    bool ready() override
    {
        std::lock_guard<std::mutex> lock(db_mutex_);
        // An open connection can outlive its file's name, so the path itself is checked as well.
        if (::access(path_.c_str(), W_OK) != 0)
            return false;
        // A probe waits a moment for another writer's lock, not a commit's while.
        sqlite3_busy_timeout(db_.db, kProbeWaitMs);
        // IMMEDIATE takes the write lock at once; a plain BEGIN would succeed without showing that
        // a write is possible.
        const bool ok = sqlite3_exec(db_.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok)
            sqlite3_exec(db_.db, "ROLLBACK", nullptr, nullptr, nullptr);
        // Restored before the mutex is released, since commits run on this same connection.
        sqlite3_busy_timeout(db_.db, kWriterWaitMs);
        return ok;
    }

protected:
    void commit_batch(std::vector<Record> &batch) override
    {
        std::lock_guard<std::mutex> lock(db_mutex_);
        // The write lock is taken before the head is read, so no other process can add to the
        // chain in between and claim the same seq. It stands outside the try because a failed
        // begin leaves nothing to roll back.
        exec(db_.db, "BEGIN IMMEDIATE", "begin");
        try {
            // The head is read inside the transaction: it is the chain's
            // head whatever a failed commit before left behind.
            sqlite3_reset(head_.s);
            sqlite3_bind_text(head_.s, 1, instance_.data(), static_cast<int>(instance_.size()), SQLITE_STATIC);
            // Stays 0 when the instance has no record yet, which link takes as the start of a new
            // chain.
            std::int64_t seq = 0;
            std::string hash;
            const int rc = sqlite3_step(head_.s);
            if (rc == SQLITE_ROW) {
                seq = sqlite3_column_int64(head_.s, 0);
                hash = text_of(head_.s, 1);
            } else if (rc != SQLITE_DONE) {
                throw Unavailable(message(db_.db, "reading the chain's head"));
            }
            // Ends the read before the inserts; the hash was copied out above, as the reset
            // invalidates the column's text.
            sqlite3_reset(head_.s);
            link(batch, seq, hash);
            for (const Record &r : batch)
                insert(r);
            exec(db_.db, "COMMIT", "commit");
        } catch (...) {
            // Both statements are reset so that neither is left half run for the next batch. The
            // result of ROLLBACK is ignored, so that the first error is the one rethrown.
            sqlite3_reset(head_.s);
            sqlite3_reset(insert_.s);
            sqlite3_exec(db_.db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

private:
    // SQLite keeps its own copy of the SQL, so the caller's string may be a temporary.
    void prepare(Stmt &s, const char *sql)
    {
        if (sqlite3_prepare_v2(db_.db, sql, -1, &s.s, nullptr) != SQLITE_OK)
            throw Unavailable(message(db_.db, "preparing a statement"));
    }

    void insert(const Record &r)
    {
        sqlite3_stmt *s = insert_.s;
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        sqlite3_reset(s);
        auto text = [&](int i, const std::string &v) {
            // SQLITE_STATIC makes no copy: the strings must live until the step below is done,
            // which r ensures. The next insert rebinds all 13 before it steps.
            sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        };
        const Entry &e = r.entry;
        text(1, r.instance);
        sqlite3_bind_int64(s, 2, r.seq);
        text(3, r.time);
        text(4, e.client);
        text(5, e.kind);
        text(6, e.request_id);
        text(7, e.fields_json);
        sqlite3_bind_int(s, 8, e.issued ? 1 : 0);
        text(9, e.reason);
        text(10, e.key_fingerprint);
        text(11, e.code_sha256);
        text(12, r.prev);
        text(13, r.hash);
        if (sqlite3_step(s) != SQLITE_DONE)
            throw Unavailable(message(db_.db, "adding a record"));
        sqlite3_reset(s);
    }

    std::string path_;
    std::mutex db_mutex_;
    // Declared before the statements, so it is destroyed after them: they are finalized first,
    // then the connection closes.
    Db db_;
    Stmt head_, insert_;
};

class SqliteReader final : public Reader {
public:
    explicit SqliteReader(const std::string &path) { open_db(db_, path, false); }

    // verify depends on this order: each instance's rows together, with seq ascending.
    void each_by_chain(const std::function<void(const Record &)> &f) override
    {
        run(std::string("SELECT ") + kColumns + " FROM audit_records ORDER BY instance, seq", {}, f);
    }

    void each_by_time(const std::string &from, const std::string &to,
                      const std::function<void(const Record &)> &f) override
    {
        std::string sql = std::string("SELECT ") + kColumns + " FROM audit_records WHERE 1";
        std::vector<std::string> args;
        if (!from.empty()) {
            args.push_back(from);
            // The size after the push is the parameter's number, so with no lower bound the upper
            // one becomes ?1.
            sql += " AND time >= ?" + std::to_string(args.size());
        }
        if (!to.empty()) {
            args.push_back(to);
            sql += " AND time < ?" + std::to_string(args.size());
        }
        // Records appended together share one time, so instance and seq settle their order.
        run(sql + " ORDER BY time, instance, seq", args, f);
    }

private:
    // Hands over rows as they are stepped, without collecting them. The local Stmt is finalized
    // even when f throws.
    void run(const std::string &sql, const std::vector<std::string> &args,
             const std::function<void(const Record &)> &f)
    {
        Stmt s;
        if (sqlite3_prepare_v2(db_.db, sql.c_str(), -1, &s.s, nullptr) != SQLITE_OK)
            throw Unavailable(message(db_.db, "reading the records"));
        for (size_t i = 0; i < args.size(); ++i)
            sqlite3_bind_text(s.s, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()),
                              SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(s.s)) == SQLITE_ROW)
            f(row(s.s));
        // An error can come after f has already seen some rows; throwing keeps a partial read from
        // passing for a complete one.
        if (rc != SQLITE_DONE)
            throw Unavailable(message(db_.db, "reading the records"));
    }
    Db db_;
};

} // namespace

std::unique_ptr<Store> open_sqlite(const std::string &path, const std::string &instance)
{
    return std::make_unique<SqliteStore>(path, instance);
}

std::unique_ptr<Reader> read_sqlite(const std::string &path) { return std::make_unique<SqliteReader>(path); }

} // namespace detail
} // namespace talven_audit
