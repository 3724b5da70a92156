// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// POST /v1/codes/batch: JSON Lines in, JSON Lines out, one row at a time,
// decided as the body arrives.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- POST /v1/codes/batch: JSON Lines in, JSON Lines out, one row at a time ------

// A batch as its body arrives: complete lines are decided a chunk at a time,
// the chunk's codes sealed together (a token's round trip carries many), its
// records committed together, and only then its answers written to the
// spool. It holds one line and one chunk, whatever the length of the batch.
class BatchUpload : public RowVisitor {
public:
    BatchUpload(Service &s, Call &call) : s_(s), call_(call), spool_(std::make_unique<Spool>(s.spool_dir)) {}

    // The next bytes of the body.
    void feed(const char *data, size_t size)
    {
        if (stopped_)
            return;
        const uint64_t room = call_.limit - std::min(call_.limit, received_);
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(size, room));
        received_ += taken;
        size_t at = 0;
        while (at < taken && !stopped_) {
            const char *nl = static_cast<const char *>(std::memchr(data + at, '\n', taken - at));
            const size_t end = nl != nullptr ? static_cast<size_t>(nl - data) : taken;
            if (!too_long_) {
                if (pending_.size() + (end - at) <= kLineLimit) {
                    pending_.append(data + at, end - at);
                } else {
                    too_long_ = true;
                    pending_.clear();
                }
            }
            at = end;
            if (nl != nullptr) {
                ++at;
                end_line();
            }
        }
        if (taken < size && !stopped_)
            stop("the batch is over the limit of " + std::to_string(call_.limit) +
                 " bytes; this line and the rest were not read");
    }

    // The end of the body: its last line, and the chunk still open.
    void finish()
    {
        if (!stopped_ && (!pending_.empty() || too_long_))
            end_line();
        if (!stopped_)
            flush();
    }

    // Once the body has been read: the answers, and what follows them.
    std::unique_ptr<Spool> take_spool() { return std::move(spool_); }
    std::string tail() const { return tail_; }

    // A fault that ends the batch at its first line not yet answered (those
    // before keep their answers).
    void fail(const std::string &reason)
    {
        end_with(chunk_.empty() ? line_ + 1 : chunk_.front().number,
                 reason + "; this line and the rest were not answered");
    }

    void row(const Row &row) override
    {
        Line &l = add();
        const Next next = check_row(s_, *call_.client, row, columns_, l.outcome, l.request);
        if (next == Next::Seal)
            l.seal = true;
        else if (next == Next::Rotate)
            decide_row(s_, *call_.client, row, columns_, l.outcome);
        // The line's values, as the answer repeats them (a new key by its
        // fingerprint once drawn).
        for (size_t c = 0; c < columns_.size(); ++c) {
            const Cell cell = row.cell(c);
            if (cell.type == CellType::Absent)
                continue;
            if (columns_[c] == "new_key" && !l.outcome.new_key_fingerprint.empty()) {
                l.values[columns_[c]] = l.outcome.new_key_fingerprint;
                continue;
            }
            const std::string_view v = row.text_of(cell);
            if (cell.type == CellType::String)
                l.values[columns_[c]] = std::string(v);
            else
                l.values[columns_[c]] = json::parse(v, nullptr, false);
            chunk_bytes_ += v.size();
        }
    }
    void bad_line(uint32_t, const std::string &reason) override
    {
        Line &l = add();
        l.bad = true;
        l.outcome.status = 400;
        l.outcome.reason = reason;
    }

private:
    static constexpr size_t kChunkBytes = 256 * 1024;
    // A longer line is a bad line, answered in its place (the companion's
    // bound on a line).
    static constexpr size_t kLineLimit = LineReader::kDefaultLimit;

    struct Line {
        uint32_t number = 0;
        std::string id;
        Outcome outcome;
        Request request{};
        bool seal = false; // waits for its code
        bool bad = false;  // not a request at all: answered with its number and reason only
        json values = json::object();
    };

    Line &add()
    {
        Line &l = chunk_.emplace_back();
        l.number = line_;
        l.id = call_.request_id + "-" + std::to_string(line_);
        return l;
    }

    // The batch ends with a line that says why, in place of line `number`
    // and those after it; the rest of the body is read and dropped.
    void end_with(uint32_t number, const std::string &reason)
    {
        stopped_ = true;
        if (!tail_.empty())
            return;
        log_line({{"level", "error"}, {"event", "batch_stopped"}, {"request_id", call_.request_id}, {"reason", reason}});
        tail_ = json({{"line", number}, {"reason", reason}, {"request_id", call_.request_id}}).dump() + "\n";
    }

    // Decides the line just ended (held in pending_, or too long).
    void end_line()
    {
        ++line_;
        if (too_long_) {
            too_long_ = false;
            bad_line(0, "the line is longer than " + std::to_string(kLineLimit) + " bytes");
        } else {
            std::string_view text = pending_.view();
            if (text.find_first_not_of(" \t\r") != std::string_view::npos) {
                if (!valid_utf8(text)) {
                    bad_line(0, "the line is not valid UTF-8");
                } else {
                    try {
                        read_jsonl(text, "request", columns_, *this);
                    } catch (const UsageError &e) {
                        bad_line(0, e.message);
                    }
                }
            }
            pending_.clear();
        }
        if (chunk_.size() >= kBatchChunk || chunk_bytes_ >= kChunkBytes)
            flush();
    }

    // Ends the batch at the next line, answered (and recorded) with `reason`.
    void stop(const std::string &reason)
    {
        ++line_;
        bad_line(0, reason);
        stopped_ = true;
        flush();
    }

    // Seals, records and answers the chunk's lines, in their order, then
    // stops the batch if its answers have reached the spool's limit.
    void flush()
    {
        if (chunk_.empty())
            return;
        const uint32_t first = chunk_.front().number;
        std::string out;
        std::vector<Request> requests;
        std::vector<Outcome *> sealed;
        for (Line &l : chunk_)
            if (l.seal) {
                requests.push_back(l.request);
                sealed.push_back(&l.outcome);
            }
        seal_requests(s_, s_.token ? s_.batch_sealers : s_.sealers, requests.data(), sealed.data(), requests.size());
        for (Request &r : requests)
            r = Request{}; // a request holds no key here, but leaves nothing behind
        std::vector<std::pair<std::string, const Outcome *>> decided;
        decided.reserve(chunk_.size());
        for (Line &l : chunk_) {
            if (l.outcome.code.empty() && l.outcome.status == 200)
                l.outcome.status = 400;
            decided.emplace_back(l.id, &l.outcome);
        }
        const bool recorded = record_all(s_, call_, decided);
        for (Line &l : chunk_) {
            Outcome &o = l.outcome;
            if (!recorded) {
                o.code.clear();
                o.reason = "the audit store is not writable; nothing was issued";
                o.field.clear();
            }
            s_.metrics.count("batch", l.bad ? "" : o.kind,
                             o.code.empty() ? std::to_string(l.bad ? 400u : o.status) : "issued");
            json j = l.bad ? json::object() : std::move(l.values);
            if (!o.code.empty()) {
                j["code"] = o.code;
            } else {
                j["line"] = l.number;
                j["reason"] = o.field.empty() ? o.reason : o.field + ": " + o.reason;
            }
            j["request_id"] = l.id;
            out += j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        }
        chunk_.clear();
        chunk_bytes_ = 0;
        try {
            spool_->write(out);
        } catch (const Failure &e) {
            end_with(first, e.message + "; the answers from this line on are lost (their records are in the audit)"
                                        " and the rest of the batch was not read");
            return;
        }
        if (!stopped_ && spool_->size() >= call_.config->limits.spool_bytes)
            stop("the batch's answers are over the limit of " + std::to_string(call_.config->limits.spool_bytes) +
                 " bytes kept at once; this line and the rest were not read");
    }

    Service &s_;
    Call &call_;
    std::unique_ptr<Spool> spool_;
    SecretBytes pending_; // the line being read: it may hold a clear new_key
    bool too_long_ = false;
    bool stopped_ = false; // the rest of the body is read and dropped
    uint64_t received_ = 0;
    std::string tail_;
    std::vector<std::string> columns_;
    uint32_t line_ = 0;
    std::deque<Line> chunk_;
    size_t chunk_bytes_ = 0;
};

void BatchUploadDelete::operator()(BatchUpload *b) const { delete b; }

void start_batch(Service &s, Call &call) { call.batch.reset(new BatchUpload(s, call)); }

namespace {

// Runs a step of the batch; a fault ends the batch where it is.
template <class Step> void guarded(BatchUpload &b, Step step)
{
    try {
        step();
    } catch (const Failure &e) {
        b.fail(e.message);
    } catch (const UsageError &e) {
        b.fail(e.message);
    } catch (const std::exception &e) {
        b.fail(e.what());
    }
}

} // namespace

void read_batch(Call &call, const char *data, size_t size)
{
    guarded(*call.batch, [&] { call.batch->feed(data, size); });
}

namespace {

// The answer, read back from the spool, then the line that ended the batch
// early, if one did.
struct BatchAnswer {
    std::unique_ptr<Spool> spool;
    std::string tail;
    size_t tail_sent = 0;
};

ssize_t batch_read(void *cls, uint64_t, char *buf, size_t max)
{
    auto *b = static_cast<BatchAnswer *>(cls);
    try {
        if (const size_t n = b->spool->read(buf, max); n > 0)
            return static_cast<ssize_t>(n);
    } catch (const Failure &e) {
        log_line({{"level", "error"}, {"event", "batch_unread"}, {"reason", e.message}});
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (b->tail_sent == b->tail.size())
        return MHD_CONTENT_READER_END_OF_STREAM;
    const size_t n = std::min(max, b->tail.size() - b->tail_sent);
    std::memcpy(buf, b->tail.data() + b->tail_sent, n);
    b->tail_sent += n;
    return static_cast<ssize_t>(n);
}

void batch_free(void *cls) { delete static_cast<BatchAnswer *>(cls); }

} // namespace

// Answers a batch whose body has been read: its last lines decided, then
// every answer streamed from the spool.
MHD_Result answer_batch(Service &s, MHD_Connection *connection, Call &call)
{
    (void)s;
    call.answered = true;
    guarded(*call.batch, [&] { call.batch->finish(); });
    auto *b = new BatchAnswer{call.batch->take_spool(), call.batch->tail()};
    call.batch.reset();
    MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, batch_read, b, batch_free);
    if (r == nullptr) {
        delete b;
        return MHD_NO;
    }
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "application/jsonl");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Request-Id", call.request_id.c_str());
    log_line({{"level", "info"}, {"event", "batch"}, {"client", call.client->name}, {"request_id", call.request_id}});
    const MHD_Result res = MHD_queue_response(connection, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return res;
}
} // namespace internal
} // namespace talven_service
