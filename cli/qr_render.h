// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// QR symbols of a code's text: the only part of the companion that needs
// libqrencode and libpng. Byte mode, error correction level M, the smallest
// version that holds the text, four light modules of quiet zone.
#pragma once

#include <string>
#include <string_view>

namespace talven_cli {

// Half-block characters, two module rows per line, light modules drawn (for a
// dark terminal background); each line ends with '\n'.
std::string qr_terminal(std::string_view text);
// An SVG document, 8 pixels per module.
std::string qr_svg(std::string_view text);
// A grey PNG image, 8 pixels per module.
std::string qr_png(std::string_view text);

} // namespace talven_cli
