// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "qr_render.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common.h"

namespace talven_cli {

namespace {

// Turns text into a QR symbol and renders it as terminal characters, an SVG document or a PNG
// image, returned as a string. Each render function builds its own Symbol, which encodes the text
// with libqrencode and frees the result on leaving, also after an exception. The functions read it
// only through size() and dark(), whose coordinates include the quiet zone, so the margin needs no
// code of its own. Encoding and PNG errors leave as Failure.
class Symbol {
public:
    explicit Symbol(std::string_view text)
    {
        const std::string s(text);
        code_ = QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        if (code_ == nullptr)
            throw Failure{std::string("QR encoding failed: ") + std::strerror(errno)};
    }
    ~Symbol() { QRcode_free(code_); }
    Symbol(const Symbol &) = delete;
    Symbol &operator=(const Symbol &) = delete;

    static constexpr int kQuiet = 4;
    int size() const { return code_->width + 2 * kQuiet; }
    bool dark(int x, int y) const
    {
        x -= kQuiet;
        y -= kQuiet;
        if (x < 0 || y < 0 || x >= code_->width || y >= code_->width)
            return false;
        return (code_->data[y * code_->width + x] & 1) != 0;
    }

private:
    QRcode *code_;
};

constexpr int kScale = 8; // pixels per module

} // namespace

std::string qr_terminal(std::string_view text)
{
    const Symbol qr(text);
    const int n = qr.size();
    std::string out;
    // A symbol's width is odd and so is n: the last line has only a top row. For 21 modules n is
    // 29, giving 15 lines.
    for (int y = 0; y < n; y += 2) {
        for (int x = 0; x < n; ++x) {
            const bool top = !qr.dark(x, y);
            const bool bottom = y + 1 < n && !qr.dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

std::string qr_svg(std::string_view text)
{
    const Symbol qr(text);
    const int n = qr.size();
    char head[400];
    // The viewBox counts modules while width and height count pixels, so the path below can draw
    // each module as a unit square.
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" width=\"%d\" "
                  "height=\"%d\" shape-rendering=\"crispEdges\">\n"
                  "<rect width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"",
                  n, n, kScale * n, kScale * n, n, n);
    std::string out = head;
    char module[32];
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (qr.dark(x, y)) {
                std::snprintf(module, sizeof module, "M%d %dh1v1h-1z", x, y);
                out.append(module);
            }
    out.append("\"/>\n</svg>\n");
    return out;
}

std::string qr_png(std::string_view text)
{
    const Symbol qr(text);
    const int n = qr.size() * kScale;
    std::vector<uint8_t> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(n) + static_cast<size_t>(x)] =
                qr.dark(x / kScale, y / kScale) ? 0 : 255;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(n);
    image.height = static_cast<png_uint_32>(n);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // Without a buffer this call only reports the size needed; the second one writes the image.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0)
        throw Failure{std::string("PNG encoding failed: ") + image.message};
    std::string out(size, '\0');
    if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr) == 0)
        throw Failure{std::string("PNG encoding failed: ") + image.message};
    // Cuts the string to the bytes actually written.
    out.resize(size);
    return out;
}

} // namespace talven_cli
