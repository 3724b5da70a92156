// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// POST /v1/codes/batch: JSON Lines in, JSON Lines out, one row at a time.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- POST /v1/codes/batch: JSON Lines in, JSON Lines out, one row at a time ------

// Streams the answer of a spooled batch: lines are decided a chunk at a time,
// the chunk's codes sealed together (a token's round trip carries many), its
// records committed together, and only then its answers written.
class BatchStream : public RowVisitor {
public:
    BatchStream(Service &s, Call &call) : s_(s), call_(call), in_(call.body.view()) {}

    // Fills `out` with the answers of the next lines; false at the end.
    bool next(std::string &out)
    {
        std::string_view line;
        bool too_long = false;
        while (out.size() < 16 * 1024) {
            if (!in_.next(line, too_long)) {
                flush(out);
                return !out.empty();
            }
            ++line_;
            if (too_long) {
                bad_line(0, "the line is longer than " + std::to_string(in_.limit()) + " bytes");
            } else {
                std::string_view text = line;
                if (!text.empty() && text.back() == '\n')
                    text.remove_suffix(1);
                if (text.find_first_not_of(" \t\r") == std::string_view::npos)
                    continue;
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
            if (chunk_.size() >= kBatchChunk || chunk_bytes_ >= kChunkBytes)
                flush(out);
        }
        return true;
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

    // Seals, records and answers the chunk's lines, in their order.
    void flush(std::string &out)
    {
        if (chunk_.empty())
            return;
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
    }

    Service &s_;
    Call &call_;
    LineReader in_;
    std::vector<std::string> columns_;
    uint32_t line_ = 0;
    std::deque<Line> chunk_;
    size_t chunk_bytes_ = 0;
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

// Answers a batch: a response that streams as its rows are decided.
MHD_Result answer_batch(Service &s, MHD_Connection *connection, Call &call)
{
    call.answered = true;
    auto *b = new BatchResponse;
    b->stream = std::make_unique<BatchStream>(s, call);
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
