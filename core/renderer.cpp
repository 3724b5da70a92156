// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The renderer and its client. Both sides speak in frames: a tag byte, a
// 32-bit little-endian length, then that many bytes. Requests:
//   'I' image     u8 png, u32 module size, u32 quiet zone, the code   -> 'D'
//   'L' layout    the sheet's options (see layout_request)            -> 'K' u32 columns, u32 rows
//   'C' caption   the caption                                         -> 'K' its fault, empty when none
//   'A' label     str code, str caption                               -> nothing
//   'S' save                                                          -> 'D'... then 'K'
// Any request with an answer may be answered by 'U' (u8 see help, a usage
// message) or 'F' (a failure's message) instead. Labels are sent without
// waiting: a label that fails is answered at the next request that has an
// answer (the save), and the labels after it are not drawn. Strings inside a
// payload are a u32 length and their bytes. Each frame is one write; reads
// take what is there. End of input is the end of the work: the renderer exits
// 0, or 1 when a label failed and nobody asked.
#include "renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "errors.h"
#include "io.h"
#include "platform.h"
#include "request.h"
#include "sheet_stock.h"

namespace talven_core {

namespace {

constexpr size_t kHeader = 5;
constexpr size_t kSaveBlock = size_t{1} << 20; // of a saved sheet, per frame

void put_u32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(const char *p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

void put_str(std::string &out, std::string_view s)
{
    put_u32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}

std::string frame_header(char tag, size_t size)
{
    std::string h(1, tag);
    put_u32(h, static_cast<uint32_t>(size));
    return h;
}

// Reads a payload's fields; a short one is a malformed request.
struct Cursor {
    const std::string &s;
    size_t at = 0;

    void need(size_t n) const
    {
        if (s.size() - at < n)
            throw Failure{"the renderer got a malformed request"};
    }
    uint8_t byte()
    {
        need(1);
        return static_cast<uint8_t>(s[at++]);
    }
    uint32_t u32()
    {
        need(4);
        const uint32_t v = get_u32(s.data() + at);
        at += 4;
        return v;
    }
    double real()
    {
        need(sizeof(double));
        double d;
        std::memcpy(&d, s.data() + at, sizeof d);
        at += sizeof d;
        return d;
    }
    std::string str()
    {
        const uint32_t n = u32();
        need(n);
        std::string out = s.substr(at, n);
        at += n;
        return out;
    }
    std::string rest()
    {
        std::string out = s.substr(at);
        at = s.size();
        return out;
    }
};

std::string layout_request(const SheetOptions &o)
{
    std::string p;
    put_str(p, o.page);
    p.push_back(o.grid ? 1 : 0);
    put_str(p, o.grid.value_or(""));
    p.push_back(o.label ? 1 : 0);
    put_str(p, o.label.value_or(""));
    p.append(reinterpret_cast<const char *>(&o.margin_mm), sizeof o.margin_mm);
    p.append(reinterpret_cast<const char *>(&o.gap_mm), sizeof o.gap_mm);
    p.push_back(o.cut_marks ? 1 : 0);
    put_str(p, o.font_file);
    put_u32(p, static_cast<uint32_t>(o.quiet));
    put_str(p, o.stock ? o.stock->name : ""); // a stock goes by its name
    return p;
}

SheetOptions layout_of(const std::string &payload)
{
    Cursor c{payload};
    SheetOptions o;
    o.page = c.str();
    const bool grid = c.byte() != 0;
    std::string text = c.str();
    if (grid)
        o.grid = text;
    const bool label = c.byte() != 0;
    text = c.str();
    if (label)
        o.label = text;
    o.margin_mm = c.real();
    o.gap_mm = c.real();
    o.cut_marks = c.byte() != 0;
    o.font_file = c.str();
    o.quiet = static_cast<int>(c.u32());
    if (const std::string stock = c.str(); !stock.empty()) {
        const LabelStock *named = find_stock(stock);
        if (named == nullptr)
            throw Failure{"the renderer knows no label stock " + shown(stock)};
        o.stock = *named;
    }
    return o;
}

// ---- the renderer's side -------------------------------------------------------

// Frames read from a descriptor, as much at once as is there.
class FrameReader {
public:
    // `more(data, size)` is one read: the count, 0 at the end, -1 on an error.
    explicit FrameReader(std::function<long(char *, size_t)> more) : more_(std::move(more)) {}

    // The next frame: false at the end of input (or an error) before it is
    // whole; a frame longer than `limit` throws Failure.
    bool next(char &tag, std::string &payload, size_t limit)
    {
        if (!fill(kHeader))
            return false;
        tag = buffer_[at_];
        const uint32_t size = get_u32(buffer_.data() + at_ + 1);
        if (size > limit)
            throw Failure{"a frame of " + std::to_string(size) + " bytes"};
        at_ += kHeader;
        if (!fill(size))
            return false;
        payload.assign(buffer_.data() + at_, size);
        at_ += size;
        return true;
    }

private:
    bool fill(size_t size)
    {
        if (buffer_.size() - at_ >= size)
            return true;
        buffer_.erase(0, at_);
        at_ = 0;
        constexpr size_t kRead = size_t{64} << 10;
        while (buffer_.size() < size) {
            const size_t had = buffer_.size();
            buffer_.resize(had + std::max(kRead, size - had));
            const long n = more_(buffer_.data() + had, buffer_.size() - had);
            buffer_.resize(had + static_cast<size_t>(std::max(n, 0L)));
            if (n <= 0)
                return false;
        }
        return true;
    }

    std::function<long(char *, size_t)> more_;
    std::string buffer_;
    size_t at_ = 0;
};

std::string frame(char tag, std::string_view payload)
{
    std::string out = frame_header(tag, payload.size());
    out.append(payload);
    return out;
}

void send_frame(char tag, std::string_view payload)
{
    const std::string f = frame(tag, payload);
    if (!platform::write_all(1, f.data(), f.size()))
        throw Failure{"the companion is gone"};
}

struct Server {
    std::unique_ptr<Sheet> sheet;
    // The error of a label, for the next request with an answer.
    char pending = 0;
    std::string pending_message;

    Sheet &the_sheet()
    {
        if (!sheet)
            throw Failure{"the renderer has no sheet"};
        return *sheet;
    }

    void handle(char tag, const std::string &payload)
    {
        Cursor c{payload};
        switch (tag) {
        case 'I': {
            const bool png = c.byte() != 0;
            ImageLook look;
            look.module_px = static_cast<int>(c.u32());
            look.quiet = static_cast<int>(c.u32());
            const std::string code = c.rest();
            send_frame('D', png ? qr_png(code, look) : qr_svg(code, look));
            return;
        }
        case 'L': {
            sheet = std::make_unique<Sheet>(layout_of(payload));
            std::string p;
            put_u32(p, static_cast<uint32_t>(sheet->columns()));
            put_u32(p, static_cast<uint32_t>(sheet->rows()));
            send_frame('K', p);
            return;
        }
        case 'C':
            send_frame('K', the_sheet().caption_fault(payload));
            return;
        case 'A': {
            const std::string code = c.str();
            const std::string caption = c.str();
            the_sheet().add(code, caption);
            return;
        }
        case 'S': {
            Sink out([](const char *data, size_t size) {
                for (size_t at = 0; at < size; at += kSaveBlock)
                    send_frame('D', std::string_view(data + at, std::min(kSaveBlock, size - at)));
            }, "the sheet");
            the_sheet().save(out);
            out.flush();
            send_frame('K', {});
            return;
        }
        default:
            throw Failure{"the renderer got an unknown request"};
        }
    }
};

} // namespace

int serve_renderer()
{
    try {
        platform::protect_process();
        platform::prepare_helper();
    } catch (const Failure &) {
        return kExitFailed;
    }
    Server server;
    FrameReader input([](char *data, size_t size) { return platform::read_some(0, data, size); });
    std::string payload;
    for (;;) {
        char tag = 0;
        try {
            if (!input.next(tag, payload, Renderer::kMaxFrame))
                return server.pending != 0 ? kExitFailed : kExitOk; // the end of the work
        } catch (const Failure &) {
            return kExitFailed;
        }
        const bool answers = tag != 'A';
        try {
            if (server.pending != 0) {
                // A label failed: the labels after it are not drawn, and the
                // next request with an answer gets its error.
                if (answers) {
                    send_frame(server.pending, server.pending_message);
                    server.pending = 0;
                }
                continue;
            }
            auto fail = [&](char kind, std::string message) {
                if (answers) {
                    send_frame(kind, message);
                } else {
                    server.pending = kind;
                    server.pending_message = std::move(message);
                }
            };
            try {
                server.handle(tag, payload);
            } catch (const UsageError &e) {
                fail('U', std::string(1, e.see_help ? 1 : 0) + e.message);
            } catch (const Failure &f) {
                fail('F', f.message);
            } catch (const std::bad_alloc &) {
                fail('F', "out of memory");
            } catch (const std::exception &e) {
                fail('F', std::string("internal error: ") + e.what());
            }
        } catch (const Failure &) {
            return kExitFailed; // the companion is gone
        }
    }
}

// ---- the key process's side ------------------------------------------------------

struct Renderer::Process {
    platform::Helper helper{kRendererArgument};
    FrameReader replies{[this](char *data, size_t size) { return helper.receive(data, size); }};
};

struct Renderer::Reply {
    char tag = 0;
    std::string payload;
};

Renderer::Renderer() : process_(std::make_unique<Process>()) {}

Renderer::~Renderer() = default;

namespace {

// A message of the renderer as one printable line.
std::string shown_message(const std::string &text)
{
    std::string out = text.substr(0, Renderer::kMaxMessage);
    for (char &ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = '?';
    return out;
}

} // namespace

void Renderer::lost()
{
    const std::string why = process_ ? process_->helper.finish() : std::string();
    process_.reset();
    throw Failure{"the renderer of images and sheets stopped" +
                  (why.empty() ? std::string(" before its work was done") : ": " + why)};
}

void Renderer::request(char tag, const std::string &payload)
{
    if (!process_)
        throw Failure{"the renderer of images and sheets is not running"};
    const std::string f = frame(tag, payload);
    if (!process_->helper.send(f.data(), f.size()))
        lost();
}

Renderer::Reply Renderer::reply()
{
    if (!process_)
        throw Failure{"the renderer of images and sheets is not running"};
    Reply r;
    bool whole = false;
    try {
        whole = process_->replies.next(r.tag, r.payload, kMaxFrame);
    } catch (const Failure &f) {
        process_.reset();
        throw Failure{"the renderer of images and sheets sent " + f.message};
    }
    if (!whole)
        lost();
    if (r.tag == 'U') {
        const bool see_help = !r.payload.empty() && r.payload[0] != 0;
        throw UsageError{shown_message(r.payload.empty() ? r.payload : r.payload.substr(1)), see_help};
    }
    if (r.tag == 'F')
        throw Failure{shown_message(r.payload)};
    return r;
}

Renderer::Reply Renderer::answer(char tag, const std::string &payload, char expected)
{
    request(tag, payload);
    Reply r = reply();
    if (r.tag != expected) {
        process_.reset();
        throw Failure{"the renderer of images and sheets answered out of turn"};
    }
    return r;
}

std::string Renderer::image(std::string_view code, const std::string &format, const ImageLook &look)
{
    std::string p(1, format == "png" ? 1 : 0);
    put_u32(p, static_cast<uint32_t>(look.module_px));
    put_u32(p, static_cast<uint32_t>(look.quiet));
    p.append(code);
    return answer('I', p, 'D').payload;
}

void Renderer::open_sheet(const SheetOptions &options)
{
    const Reply r = answer('L', layout_request(options), 'K');
    if (r.payload.size() != 8) {
        process_.reset();
        throw Failure{"the renderer of images and sheets answered out of turn"};
    }
    columns_ = static_cast<int>(get_u32(r.payload.data()));
    rows_ = static_cast<int>(get_u32(r.payload.data() + 4));
}

std::string Renderer::caption_fault(std::string_view caption)
{
    return shown_message(answer('C', std::string(caption), 'K').payload);
}

void Renderer::add_label(std::string_view code, std::string_view caption)
{
    std::string p;
    put_str(p, code);
    put_str(p, caption);
    request('A', p); // answered, when it fails, at the save

}

void Renderer::save_sheet(Sink &out)
{
    request('S', {});
    for (;;) {
        const Reply r = reply();
        if (r.tag == 'K')
            return;
        if (r.tag != 'D') {
            process_.reset();
            throw Failure{"the renderer of images and sheets answered out of turn"};
        }
        out.write(r.payload);
    }
}

void Renderer::finish()
{
    if (!process_)
        throw Failure{"the renderer of images and sheets is not running"};
    const std::string why = process_->helper.finish();
    process_.reset();
    if (!why.empty())
        throw Failure{"the renderer of images and sheets failed: " + why};
}

} // namespace talven_core
