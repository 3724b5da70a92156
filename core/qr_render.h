// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// QR symbols of a code's text: the only part of the companion that needs
// libqrencode and libpng. Byte mode, error correction level M, the smallest
// version that holds the text, a quiet zone of light modules around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talven_core {

// The size of an image's modules and its quiet zone.
struct ImageLook {
    static constexpr int kDefaultModulePx = 8;
    static constexpr int kMaxModulePx = 64;
    static constexpr int kDefaultQuiet = 4; // the smallest quiet zone readers are promised
    static constexpr int kMaxQuiet = 32;
    int module_px = kDefaultModulePx;
    int quiet = kDefaultQuiet; // in modules
};

// The modules of one symbol, without its quiet zone: `width` rows of `width`
// modules, row after row, 1 for dark.
struct Modules {
    int width = 0;
    std::vector<uint8_t> dark;
    bool at(int x, int y) const { return dark[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != 0; }
};
Modules qr_modules(std::string_view text);

// Half-block characters, two module rows per line, light modules drawn (for a
// dark terminal background); each line ends with '\n'.
std::string qr_terminal(std::string_view text);
// An SVG document.
std::string qr_svg(std::string_view text, const ImageLook &look = {});
// A 1-bit grey PNG image, written in one pass.
std::string qr_png(std::string_view text, const ImageLook &look = {});

} // namespace talven_core
