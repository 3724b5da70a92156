// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "batch_emit.h"

#include "batch_rows.h"
#include "checks.h"
#include "common.h"
#include "keys.h"
#include "qr_render.h"
#include "wipe.h"

namespace talven_cli {

RowEmitter::RowEmitter(const std::string &source, const std::vector<std::string> &columns, const qr_ctx *ctx,
                       Format out_format, Sink &out, const platform::Directory *images,
                       const std::string &image_format, const EmitLook &look)
    : source_(source), ctx_(ctx), out_(out),
      writer_(std::make_unique<RowWriter>(out_format, columns, look.dialect, std::vector<std::string>{"code"})),
      images_(images), image_format_(image_format), look_(look)
{
}

RowEmitter::~RowEmitter() = default;

void RowEmitter::set_formula_guard(bool guard) { writer_->set_formula_guard(guard); }

void RowEmitter::set_dialect(Dialect dialect) { writer_->set_dialect(dialect); }

void RowEmitter::header() { writer_->header(out_); }

void RowEmitter::emit(const Row &row, Request &request, size_t index, int name_column)
{
    const int status = make_code(ctx_, request, text_);
    std::string fingerprint;
    if (request.kind == Kind::SetKey && !clear_keys_)
        fingerprint = key_fingerprint(request.new_key);
    wipe(request.new_key);
    if (status != QR_OK)
        throw Failure{source_ + ":" + std::to_string(row.line) + ": the library failed (status " +
                      std::to_string(status) + ")"};
    const std::string_view code(text_, sizeof text_);
    writer_->row(out_, row, {{code}}, false, clear_keys_ ? nullptr : &fingerprint);
    ++codes_;
    if (look_.label)
        look_.label(row, code);
    if (images_ == nullptr)
        return;
    const std::string name = name_column >= 0 ? std::string(row.text_of(static_cast<size_t>(name_column)))
                                              : std::to_string(index + 1);
    platform::TempFile image(*images_, name + "." + image_format_, "--images");
    {
        Sink sink(image.fd(), "'" + images_->path() + "/" + name + "." + image_format_ + "'");
        sink.write(image_format_ == "png" ? qr_png(code, look_.image) : qr_svg(code, look_.image));
        sink.flush();
    }
    image.commit(platform::new_file_mode(), false);
    ++images_written_;
}

} // namespace talven_cli
