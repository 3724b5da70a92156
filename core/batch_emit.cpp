// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "batch_emit.h"

#include "row_writer.h"
#include "request.h"
#include "errors.h"
#include "keys.h"
#include "columns.h"
#include "qr_render.h"
#include "renderer.h"
#include "rotation.h"
#include "secret.h"

namespace talven_core {

RowEmitter::RowEmitter(const std::string &source, Sealer &sealer, Format out_format, Sink &out,
                       const platform::Directory *images, const std::string &image_format, const EmitLook &look)
    : source_(source), sealer_(sealer), out_(out),
      writer_(std::make_unique<RowWriter>(out_format, look.dialect, std::vector<std::string>{"code"})),
      images_(images), image_format_(image_format), look_(look)
{
    // Tested once here because write_image() uses the renderer without a test of its own.
    if (images != nullptr && look.renderer == nullptr)
        throw Failure{"internal error: images without a renderer"};
    // Images are collected as temporary files and get their final names in commit_images(), so a
    // batch that stops halfway leaves no finished-looking images.
    if (images != nullptr)
        image_files_ = std::make_unique<platform::TempFiles>(*images, "--images", platform::new_file_mode());
}

// Defined here because the unique_ptr needs RowWriter as a complete type to delete it. It does not
// call finish(), so rows still waiting at this point are not written.
RowEmitter::~RowEmitter() = default;

void RowEmitter::set_formula_guard(bool guard) { writer_->set_formula_guard(guard); }

void RowEmitter::set_dialect(Dialect dialect) { writer_->set_dialect(dialect); }

void RowEmitter::header(const Columns &columns) { writer_->header(out_, columns); }

// A row takes one of three ways: a rotation into a token, a code made at once, or a place in a
// waiting round. Rows leave in the order they came in all three. The caller must call finish()
// after the last row to write the round still waiting.
void RowEmitter::emit(const Row &row, Request &request, size_t index)
{
    if (!rotation_uri_.empty() && request.kind == Kind::SetKey) {
        finish(); // the rows before it go first
        const int column = row.columns->map().field[kNewKey];
        const std::string label(column < 0 ? std::string_view() : row.text_of(static_cast<size_t>(column)));
        std::string fingerprint;
        try {
            rotate_into_token(sealer_, rotation_uri_, "--new-key-into", rotation_options_, request, text_,
                              fingerprint, &label);
            // Recorded only after the rotation has succeeded, so undo_rotations() destroys only
            // keys that this run created.
            created_.push_back(label);
        } catch (const UsageError &e) {
            // The same type is thrown again with the source and line in front, so callers can
            // still tell a usage error from a failure.
            throw UsageError{source_ + ":" + std::to_string(row.line) + ": " + e.message};
        } catch (const Failure &f) {
            throw Failure{source_ + ":" + std::to_string(row.line) + ": " + f.message};
        }
        // The cell names the token object; the output carries the new key's
        // fingerprint, with or without clear keys.
        const bool clear = clear_keys_;
        // write() passes the fingerprint on only while clear_keys_ is false, so the flag is
        // lowered for this one row and then put back.
        clear_keys_ = false;
        write(row, std::string_view(text_, sizeof text_), index, fingerprint);
        clear_keys_ = clear;
        return;
    }
    // A sealer that takes one code at a time gains nothing from a round, so the row is coded and
    // written without being copied.
    if (sealer_.chunk() <= 1) {
        std::string fingerprint;
        try {
            if (request.kind == Kind::SetKey && !clear_keys_)
                fingerprint = key_fingerprint(request.new_key.data());
            sealer_.code(request, text_);
        } catch (const Failure &f) {
            throw Failure{source_ + ":" + std::to_string(row.line) + ": " + f.message};
        }
        write(row, std::string_view(text_, sizeof text_), index, fingerprint);
        return;
    }
    // The row is written after emit() has returned, so its cells and text are copied. The shared
    // pointer keeps its columns alive until then, which requires that the Columns object is owned
    // by a shared_ptr.
    waiting_.push_back({row.line, index, row.columns->shared_from_this(), *row.cells, *row.text, {}});
    if (request.kind == Kind::SetKey && !clear_keys_)
        waiting_.back().fingerprint = key_fingerprint(request.new_key.data());
    // waiting_ and requests_ grow together: entry k of one belongs to entry k of the other, and
    // finish() relies on it.
    requests_.push_back(request);
    // A round waits for its rows' count or for their size, whichever comes
    // first: wide rows never pile up a chunk's worth of memory.
    waiting_bytes_ += sizeof(Waiting) + sizeof(Request) + row.text->size() + row.cells->size() * sizeof(Cell);
    if (waiting_.size() >= sealer_.chunk() || waiting_bytes_ >= kWaitingBytes)
        finish();
}

// Returns the labels of the keys that could not be destroyed, for the caller to tell. The list is
// cleared, so a second call does nothing.
std::vector<std::string> RowEmitter::undo_rotations() noexcept
{
    std::vector<std::string> kept;
    for (const std::string &label : created_)
        if (!destroy_token_key(rotation_uri_, "--new-key-into", rotation_options_, &label))
            kept.push_back(label);
    created_.clear();
    return kept;
}

void RowEmitter::finish()
{
    if (waiting_.empty())
        return;
    // One buffer holds the codes of the whole round without separators: code k starts at k *
    // QR_CODE_HEX_LEN, so the third row's code starts at twice that length.
    texts_.resize(waiting_.size() * QR_CODE_HEX_LEN);
    try {
        sealer_.codes(requests_.data(), requests_.size(), texts_.data());
    } catch (const Failure &f) {
        // The round is sealed in one call, so a failure cannot be tied to a single row; the line
        // given is that of the first row waiting.
        throw Failure{source_ + ":" + std::to_string(waiting_.front().line) + ": " + f.message};
    }
    for (size_t k = 0; k < waiting_.size(); ++k) {
        const Waiting &w = waiting_[k];
        // The rebuilt Row only points into the waiting entry, so the entries must stay in place
        // until the loop ends.
        const Row row{w.line, &w.cells, &w.text, w.columns.get()};
        write(row, std::string_view(texts_.data() + k * QR_CODE_HEX_LEN, QR_CODE_HEX_LEN), w.index, w.fingerprint);
    }
    // Their keys and texts are wiped as they go.
    waiting_.clear();
    requests_.clear();
    waiting_bytes_ = 0;
}

void RowEmitter::write(const Row &row, std::string_view code, size_t index, const std::string &fingerprint)
{
    // A null pointer means that keys are written clear. Otherwise the fingerprint is passed, and
    // it is empty for rows that change no key.
    writer_->row(out_, row, {{code}}, false, clear_keys_ ? nullptr : &fingerprint);
    ++codes_;
    if (look_.label)
        look_.label(row, code);
    write_image(row, code, index);
}

void RowEmitter::write_image(const Row &row, std::string_view code, size_t index)
{
    if (images_ == nullptr)
        return;
    // Without a naming column, index 0 gives the name "1". RowChecker::check() numbers images the
    // same way when it looks for existing ones, so `index` must count bad lines too.
    const int name_column = row.columns->image_name();
    const std::string name = name_column >= 0 ? std::string(row.text_of(static_cast<size_t>(name_column)))
                                              : std::to_string(index + 1);
    // Drawn first, so that a renderer that stops leaves no empty file; written
    // and closed now, made durable and named with the others by
    // commit_images().
    const std::string bytes = look_.renderer->image(code, image_format_, look_.image);
    image_files_->add(name + "." + image_format_);
    image_files_->write(bytes.data(), bytes.size());
    // Closed at once, so that a long batch does not hold one open descriptor per image.
    image_files_->close();
}

void RowEmitter::commit_images()
{
    if (image_files_ == nullptr)
        return;
    // The count is taken before the commit but added after it, so images_written_ does not grow if
    // commit() throws.
    const size_t count = image_files_->size();
    image_files_->commit();
    images_written_ += count;
}

} // namespace talven_core
