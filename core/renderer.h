// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Images and label sheets drawn by a process that never held a key. A font,
// an image library or a PDF writer is code that parses what a user hands it;
// whatever a malformed input does to memory, it does in the renderer, a fresh
// start of the same program (platform::Helper), never in the process that
// holds the key. The key process sends codes, captions and the layout over a
// pipe and gets the finished bytes back, which it writes through the file
// layer itself: it never parses a font or an image. A renderer that crashes
// is a Failure of one line, thrown before anything it drew is committed.
//
// Every front end that renders starts with
//     if (argc == 2 && std::strcmp(argv[1], talven_core::kRendererArgument) == 0)
//         return talven_core::serve_renderer();
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "qr_render.h"
#include "sheet.h"

namespace talven_core {

class Sink;

// The one argument that makes a front end the renderer.
constexpr const char *kRendererArgument = "--internal-renderer";

// The renderer's side: answers the requests on standard input until it ends,
// then returns the exit status.
int serve_renderer();

// The key process's side: one renderer, started by the constructor.
class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    // The bytes of one image of `code`: `format` is "png" or "svg".
    std::string image(std::string_view code, const std::string &format, const ImageLook &look);

    // A sheet, with the calls of class Sheet; one per renderer.
    void open_sheet(const SheetOptions &options);
    std::string caption_fault(std::string_view caption);
    void add_label(std::string_view code, std::string_view caption);
    // The finished PDF, written to `out` as it arrives.
    void save_sheet(Sink &out);
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // Ends the renderer and waits for it; one that failed throws Failure.
    // Call before committing anything it drew.
    void finish();

    // A message of at most this many bytes, and a frame of at most kMaxFrame.
    static constexpr size_t kMaxMessage = 1024;
    static constexpr size_t kMaxFrame = size_t{64} << 20;

private:
    struct Reply;
    void request(char tag, const std::string &payload);
    Reply reply();
    Reply answer(char tag, const std::string &payload, char expected);
    [[noreturn]] void lost();

    struct Process;
    std::unique_ptr<Process> process_;
    int columns_ = 0, rows_ = 0;
};

} // namespace talven_core
