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
