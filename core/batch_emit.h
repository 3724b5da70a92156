// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The second half of a batch: makes a good row's code and writes the row with
// it, and its QR image when asked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "row_reader.h"
#include "dialect.h"
#include "io.h"
#include "qr_render.h"
#include "sealer.h"
#include "token.h"

namespace talven_core {

class RowWriter; // CSV or JSON Lines rows
class Renderer;  // draws the images, in a process of its own

// How rows and images are written, and where labels go.
struct EmitLook {
    Dialect dialect;  // of CSV output
    ImageLook image;  // of the images
    Renderer *renderer = nullptr; // draws them: needed with an images directory
    // With a sheet: takes each code with its row.
    std::function<void(const Row &, std::string_view code)> label;
};

class RowEmitter {
public:
    // `images`: the open images directory, or null; `image_format`: png or
    // svg. Each row comes with its columns (Row::columns): an image is named
    // by the row's image-naming column, or by its number.
    RowEmitter(const std::string &source, Sealer &sealer, Format out_format, Sink &out,
               const platform::Directory *images, const std::string &image_format, const EmitLook &look = EmitLook{});
    ~RowEmitter();
    RowEmitter(const RowEmitter &) = delete;
    RowEmitter &operator=(const RowEmitter &) = delete;

    // By default a new_key cell is written as its key's fingerprint; with
    // clear keys, as it was read.
    void set_clear_keys(bool clear) { clear_keys_ = clear; }
    // Carried cells that a spreadsheet would take for a formula get a leading
    // apostrophe.
    void set_formula_guard(bool guard);
    // Images replace the files of the same names in the images directory.
    void set_replace_images(bool replace)
    {
        if (image_files_)
            image_files_->set_replace(replace);
    }
    // The CSV output's dialect, once the input's is known.
    void set_dialect(Dialect dialect);

    // The CSV header of `columns` (nothing for JSON Lines).
    void header(const Columns &columns);
    // Row number `index` (counting from 0), whose request is checked.
    // A sealer that works in chunks gets the rows together: they wait (as
    // copies, with their columns) until a chunk is full or finish() is called.
    void emit(const Row &row, Request &request, size_t index);
    // Writes the rows still waiting.
    void finish();
    // Setkey rows draw their new keys into the token that `uri` names, each
    // an object named by the row's new_key cell; the output carries the new
    // key's fingerprint.
    void set_rotation(const std::string &uri, const TokenOptions &options)
    {
        rotation_uri_ = uri;
        rotation_options_ = options;
    }
    // The key objects that rotations of this run made in the token, while
    // the run has not been kept: a run that fails removes them
    // (undo_rotations; it returns the labels of those the token kept), one
    // whose output is committed keeps them (keep_rotations).
    std::vector<std::string> undo_rotations() noexcept;
    void keep_rotations() { created_.clear(); }
    // Makes the images written so far durable and gives them their names;
    // until then none is under its name, and an interrupt removes them all.
    void commit_images();
    size_t codes() const { return codes_; }
    size_t images() const { return images_written_; }

private:
    void write(const Row &row, std::string_view code, size_t index, const std::string &fingerprint);
    void write_image(const Row &row, std::string_view code, size_t index);

    struct Waiting {
        uint32_t line;
        size_t index;
        std::shared_ptr<const Columns> columns;
        std::vector<Cell> cells;
        SecretBytes text; // may hold a clear new_key
        std::string fingerprint; // of a setkey row's new key
    };
    const std::string &source_;
    Sealer &sealer_;
    std::string rotation_uri_;
    TokenOptions rotation_options_;
    std::vector<std::string> created_; // labels of the objects made so far
    // Rows and requests carry new keys: they and the storage they leave
    // behind as the vectors grow are wiped by their own types.
    std::vector<Waiting> waiting_;
    std::vector<Request> requests_;
    std::vector<char> texts_;
    size_t waiting_bytes_ = 0;
    static constexpr size_t kWaitingBytes = size_t{1} << 20;
    Sink &out_;
    std::unique_ptr<RowWriter> writer_;
    const platform::Directory *images_;
    std::unique_ptr<platform::TempFiles> image_files_;
    std::string image_format_;
    EmitLook look_;
    size_t codes_ = 0, images_written_ = 0;
    bool clear_keys_ = false;
    char text_[QR_CODE_HEX_LEN];
};

} // namespace talven_core
