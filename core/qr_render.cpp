// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "qr_render.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "request.h"
#include "errors.h"

namespace talven_core {

namespace {

// Owns one QRcode from libqrencode and presents it with its quiet zone added, so the renderers
// below use one coordinate system that starts at the corner of the quiet zone. Copying is deleted
// because two owners would free the same code_ twice.
class Symbol {
public:
    explicit Symbol(std::string_view text, int quiet = ImageLook::kDefaultQuiet) : quiet_(quiet)
    {
        // The view need not end in a NUL byte and the C call needs one, hence the copy.
        const std::string s(text);
        code_ = QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        // libqrencode returns null and sets errno, for instance when the text is too long for the
        // largest version. The destructor does not run after this throw, and there is nothing to
        // free.
        if (code_ == nullptr)
            throw Failure{std::string("QR encoding failed: ") + std::strerror(errno)};
    }
    ~Symbol() { QRcode_free(code_); }
    Symbol(const Symbol &) = delete;
    Symbol &operator=(const Symbol &) = delete;

    int width() const { return code_->width; }
    int size() const { return code_->width + 2 * quiet_; }
    bool dark(int x, int y) const
    {
        // From here x and y count from the symbol's own corner. With quiet 4, x = 4 becomes column
        // 0 and x = 3 becomes -1, which is light.
        x -= quiet_;
        y -= quiet_;
        if (x < 0 || y < 0 || x >= code_->width || y >= code_->width)
            return false;
        // Only the low bit of a module byte carries its colour; libqrencode uses the higher bits
        // to mark what the module belongs to.
        return (code_->data[y * code_->width + x] & 1) != 0;
    }

private:
    QRcode *code_;
    int quiet_;
};

// libpng reports errors by longjmp: no C++ object may be left behind between
// setjmp and a jump, and no exception may cross libpng's frames.
struct PngTarget {
    std::string *out;
};

// Replaces libpng's file output: the PngTarget given to png_set_write_fn comes back as the io
// pointer, and each chunk is appended to its string.
void png_append(png_structp png, png_bytep data, png_size_t size)
{
    auto *target = static_cast<PngTarget *>(png_get_io_ptr(png));
    // The failure is only noted in the handler and raised after it, because png_error jumps away
    // and would leave the caught exception unfinished.
    bool full = false;
    try {
        target->out->append(reinterpret_cast<const char *>(data), size);
    } catch (...) {
        full = true;
    }
    if (full)
        png_error(png, "out of memory");
}

void png_no_flush(png_structp) {}

// libpng does not allow an error handler to return, so this one keeps the message and jumps to the
// setjmp in write_png. The limit of 128 is the size of the buffer in qr_png, so the two must
// change together.
void png_fail(png_structp png, png_const_charp message)
{
    auto *error = static_cast<char *>(png_get_error_ptr(png));
    std::snprintf(error, 128, "%s", message);
    png_longjmp(png, 1);
}

// Drops warnings, which libpng's default handler would print to stderr.
void png_no_warning(png_structp, png_const_charp) {}

// Writes `rows` of `packed` (one packed row per module row, `stride` bytes
// each), each repeated `repeat` times. Returns false with `error` set.
bool write_png(std::string &out, const uint8_t *packed, size_t stride, int modules, int repeat, png_uint_32 side,
               char *error)
{
    PngTarget target{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, png_fail, png_no_warning);
    if (png == nullptr) {
        std::snprintf(error, 128, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(error, 128, "out of memory");
        return false;
    }
    // An error in a later libpng call resumes here with a nonzero value. png and info are set
    // before this point and not changed until they are destroyed, so both are still valid to free.
    // out may then hold part of an image.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &target, png_append, png_no_flush);
    png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Filters gain nothing on two-colour rows; the fastest deflate level
    // still shrinks the repeated rows to a few bytes each.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // The rows add up to modules * repeat, which must equal the height given in the header; qr_png
    // computes side from the same two numbers.
    for (int m = 0; m < modules; ++m)
        for (int r = 0; r < repeat; ++r)
            png_write_row(png, packed + static_cast<size_t>(m) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

Modules qr_modules(std::string_view text)
{
    // With no quiet zone, the coordinates of dark() are those of the bare symbol.
    const Symbol qr(text, 0);
    Modules m;
    m.width = qr.width();
    m.dark.resize(static_cast<size_t>(m.width) * static_cast<size_t>(m.width));
    for (int y = 0; y < m.width; ++y)
        for (int x = 0; x < m.width; ++x)
            m.dark[static_cast<size_t>(y) * static_cast<size_t>(m.width) + static_cast<size_t>(x)] = qr.dark(x, y);
    return m;
}

std::string qr_terminal(std::string_view text)
{
    const Symbol qr(text);
    const int n = qr.size();
    std::string out;
    // Symbol widths are odd and the quiet zone adds an even number, so the last line has no lower
    // row. A symbol of 21 modules gives n = 29 and 15 lines, the last with upper halves only.
    for (int y = 0; y < n; y += 2) {
        for (int x = 0; x < n; ++x) {
            // True means light, since the light modules are the ones painted.
            const bool top = !qr.dark(x, y);
            const bool bottom = y + 1 < n && !qr.dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

std::string qr_svg(std::string_view text, const ImageLook &look)
{
    const Symbol qr(text, look.quiet);
    const int n = qr.size();
    // About 220 fixed characters and six ints of at most 11 characters each fit in this buffer.
    char head[400];
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" width=\"%d\" "
                  "height=\"%d\" shape-rendering=\"crispEdges\">\n"
                  "<rect width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"",
                  n, n, look.module_px * n, look.module_px * n, n, n);
    std::string out = head;
    out.reserve(out.size() + static_cast<size_t>(n) * static_cast<size_t>(n) + 16);
    // One subpath per horizontal run of dark modules, its numbers written
    // without a formatted-output call.
    const auto number = [&out](int v) {
        // The longest int takes 11 characters, so to_chars cannot run out of room and its error
        // code needs no check.
        char digits[12];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n;) {
            if (!qr.dark(x, y)) {
                ++x;
                continue;
            }
            // end stops one past the run. Dark modules 4 to 10 in row 4 give "M4 4h7v1h-7z", a
            // rectangle 7 wide and 1 high.
            int end = x + 1;
            while (end < n && qr.dark(end, y))
                ++end;
            out += 'M';
            number(x);
            out += ' ';
            number(y);
            out += 'h';
            number(end - x);
            out += "v1h-";
            number(end - x);
            out += 'z';
            x = end;
        }
    out.append("\"/>\n</svg>\n");
    return out;
}

std::string qr_png(std::string_view text, const ImageLook &look)
{
    const Symbol qr(text, look.quiet);
    const int n = qr.size();
    const size_t side = static_cast<size_t>(n) * static_cast<size_t>(look.module_px);
    // Rounds up to whole bytes: 29 modules of 5 pixels make 145 pixels, so 19 bytes with 7 unused
    // bits at the end.
    const size_t stride = (side + 7) / 8;
    // One packed row per module row, 1 for light (grey 0 is black); the rows
    // of a module row are written `module_px` times.
    std::vector<uint8_t> packed(stride * static_cast<size_t>(n), 0);
    for (int y = 0; y < n; ++y) {
        uint8_t *row = packed.data() + static_cast<size_t>(y) * stride;
        // The leftmost pixel is the highest bit. At 8 pixels per module, px 13 lies in module 1
        // and sets 0x04 in byte 1 if that module is light.
        for (size_t px = 0; px < side; ++px)
            if (!qr.dark(static_cast<int>(px / static_cast<size_t>(look.module_px)), y))
                row[px >> 3] |= static_cast<uint8_t>(0x80u >> (px & 7));
    }
    // The string, the packed rows and the error buffer live here and not in write_png, so a jump
    // inside it skips no destructor.
    std::string out;
    out.reserve(1024);
    char error[128] = "";
    if (!write_png(out, packed.data(), stride, n, look.module_px, static_cast<png_uint_32>(side), error))
        throw Failure{std::string("PNG encoding failed: ") + error};
    return out;
}

} // namespace talven_core
