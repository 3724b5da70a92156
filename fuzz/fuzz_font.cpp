// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The renderer's caption path over a hostile font: arbitrary bytes as the
// TrueType font of a sheet (--font), then what the renderer does with every
// row's caption: the caption check, the label drawn with it, the sheet saved.
// A font it cannot use is refused with a message (a UsageError or a Failure),
// never a crash; a caption it accepts is drawn.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "errors.h"
#include "io.h"
#include "sheet.h"

namespace {

using namespace talven_core;

// The font's bytes live in a file in memory, named through /proc.
int font_file()
{
    static const int fd = [] {
        const int made = memfd_create("font", MFD_CLOEXEC);
        if (made < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return made;
    }();
    return fd;
}

constexpr std::string_view kCode =
    "90C4AA3556AD6D3E32D86EDBE34C1A1C573C1210B4E7184628432C7A737EA51E66A950B787278F211C59F707E04ADFC1";
// Latin, accents, a Greek and a Cyrillic letter: glyph lookups inside and
// outside the first 256 characters.
constexpr std::string_view kCaptions[] = {"Room 12", "Caf\xc3\xa9 \xc3\x84\xc3\x9f", "\xce\xa9 \xd0\x96 7"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = font_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    SheetOptions options;
    options.font_file = "/proc/self/fd/" + std::to_string(fd);
    options.grid = "2x2";
    try {
        Sheet sheet(options);
        for (std::string_view caption : kCaptions)
            if (sheet.caption_fault(caption).empty())
                sheet.add(kCode, caption);
        Sink out([](const char *, size_t) {}, "the sheet");
        sheet.save(out);
        out.flush();
    } catch (const UsageError &) {
    } catch (const Failure &) {
    }
    return 0;
}
