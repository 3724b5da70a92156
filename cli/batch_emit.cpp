// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "batch_emit.h"

#include <csv.h>

#include <nlohmann/json.hpp>

#include "checks.h"
#include "common.h"
#include "keys.h"
#include "qr_render.h"
#include "rotation.h"
#include "wipe.h"

namespace talven_cli {

namespace {

// CSV cells through libcsv's writer. It always quotes, so a cell is handed to
// it only when RFC 4180 requires quotes (a comma, a quote or a line break);
// any other cell is written as it is. The buffer is reused from cell to cell.
class CsvWriter {
public:
    void cell(Sink &out, std::string_view s)
    {
        if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
            out.write(s);
            return;
        }
        const size_t most = 2 * s.size() + 2; // every character a quote, and the enclosing pair
        if (buffer_.size() < most)
            buffer_.resize(most);
        out.write(buffer_.data(), csv_write(buffer_.data(), buffer_.size(), s.data(), s.size()));
    }

private:
    std::vector<char> buffer_;
};

using Json = nlohmann::ordered_json;

} // namespace

// Whether a spreadsheet would read a cell that begins so as a formula.
bool formula_like(std::string_view s)
{
    return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r');
}

class RowWriter {
public:
    RowWriter(Format format, const std::vector<std::string> &columns) : format_(format), columns_(columns) {}

    bool guard = false;

    void header(Sink &out)
    {
        if (format_ != Format::Csv)
            return;
        for (const std::string &c : columns_) {
            csv_.cell(out, c);
            out.put(',');
        }
        out.write("code\n", 5);
    }

    // JSON Lines: the row's values in column order, strings as strings and
    // numbers and other JSON values as they were read. `new_key`, when not
    // null, replaces the new_key cell.
    void row(Sink &out, const Row &row, std::string_view code, const std::string *new_key)
    {
        remap();
        if (format_ == Format::Csv) {
            for (size_t c = 0; c < columns_.size(); ++c) {
                std::string_view text = row.text_of(c);
                if (new_key != nullptr && static_cast<int>(c) == new_key_column_ && !text.empty())
                    text = *new_key;
                if (guard && carried_[c] && formula_like(text)) {
                    guarded_.assign(1, '\'');
                    guarded_.append(text);
                    text = guarded_;
                }
                csv_.cell(out, text);
                out.put(',');
            }
            out.write(code);
            out.put('\n');
            return;
        }
        object_.clear(); // keeps its room for the next row
        for (size_t c = 0; c < columns_.size(); ++c) {
            const Cell cell = row.cell(c);
            if (cell.type == CellType::Absent)
                continue;
            std::string_view text = row.text_of(cell);
            if (new_key != nullptr && static_cast<int>(c) == new_key_column_)
                text = *new_key;
            object_.emplace(columns_[c], cell.type == CellType::String ? Json(text) : Json::parse(text));
        }
        object_.emplace("code", code);
        out.write(object_.dump());
        out.put('\n');
        object_.clear();
    }

private:
    // JSON Lines may add columns as it goes.
    void remap()
    {
        if (mapped_ == columns_.size())
            return;
        mapped_ = columns_.size();
        new_key_column_ = column_of(columns_, kFieldNames[kNewKey]);
        const ColumnMap map = map_columns(columns_);
        carried_.assign(columns_.size(), true);
        if (map.kind >= 0)
            carried_[static_cast<size_t>(map.kind)] = false;
        for (unsigned i = 0; i < map.present; ++i)
            carried_[map.present_column[i]] = false;
    }

    size_t mapped_ = SIZE_MAX;
    int new_key_column_ = -1;
    std::vector<bool> carried_;
    std::string guarded_;
    Format format_;
    const std::vector<std::string> &columns_;
    CsvWriter csv_;
    Json object_ = Json::object();
};

RowEmitter::RowEmitter(const std::string &source, const std::vector<std::string> &columns, Sealer &sealer,
                       Format out_format, Sink &out, const platform::Directory *images,
                       const std::string &image_format)
    : source_(source), sealer_(sealer), columns_(columns), out_(out), writer_(std::make_unique<RowWriter>(out_format, columns)),
      images_(images), image_format_(image_format)
{
}

// Defined here because the header only declares RowWriter, and unique_ptr needs the complete type
// to delete it.
RowEmitter::~RowEmitter() = default;

void RowEmitter::set_formula_guard(bool guard) { writer_->guard = guard; }

void RowEmitter::header() { writer_->header(out_); }

void RowEmitter::emit(const Row &row, Request &request, size_t index, int name_column)
{
    if (!rotation_uri_.empty() && request.kind == Kind::SetKey) {
        finish(); // the rows before it go first
        const int column = column_of(columns_, kFieldNames[kNewKey]);
        const std::string label(column < 0 ? std::string_view() : row.text_of(static_cast<size_t>(column)));
        std::string fingerprint;
        try {
            rotate_into_token(sealer_, rotation_uri_, "--new-key-into", rotation_options_, request, text_,
                              fingerprint, &label);
        } catch (const UsageError &e) {
            throw UsageError{source_ + ":" + std::to_string(row.line) + ": " + e.message};
        } catch (const Failure &f) {
            throw Failure{source_ + ":" + std::to_string(row.line) + ": " + f.message};
        }
        writer_->row(out_, row, std::string_view(text_, sizeof text_), &fingerprint);
        write_image(row, std::string_view(text_, sizeof text_), index, name_column);
        return;
    }
    if (sealer_.chunk() <= 1) {
        std::string fingerprint;
        try {
            if (request.kind == Kind::SetKey && !clear_keys_)
                fingerprint = key_fingerprint(request.new_key);
            sealer_.code(request, text_);
        } catch (const Failure &f) {
            wipe(request.new_key);
            throw Failure{source_ + ":" + std::to_string(row.line) + ": " + f.message};
        }
        wipe(request.new_key);
        write(row, std::string_view(text_, sizeof text_), index, name_column, fingerprint);
        return;
    }
    waiting_.push_back({row.line, index, name_column, *row.cells, *row.text, {}});
    if (request.kind == Kind::SetKey && !clear_keys_)
        waiting_.back().fingerprint = key_fingerprint(request.new_key);
    requests_.push_back(request);
    wipe(request.new_key);
    if (waiting_.size() >= sealer_.chunk())
        finish();
}

void RowEmitter::finish()
{
    if (waiting_.empty())
        return;
    texts_.resize(waiting_.size() * QR_CODE_HEX_LEN);
    try {
        sealer_.codes(requests_.data(), requests_.size(), texts_.data());
    } catch (const Failure &f) {
        for (Request &r : requests_)
            wipe(r.new_key);
        throw Failure{source_ + ":" + std::to_string(waiting_.front().line) + ": " + f.message};
    }
    for (Request &r : requests_)
        wipe(r.new_key);
    for (size_t k = 0; k < waiting_.size(); ++k) {
        const Waiting &w = waiting_[k];
        const Row row{w.line, &w.cells, &w.text};
        write(row, std::string_view(texts_.data() + k * QR_CODE_HEX_LEN, QR_CODE_HEX_LEN), w.index, w.name_column,
              w.fingerprint);
    }
    waiting_.clear();
    requests_.clear();
}

void RowEmitter::write(const Row &row, std::string_view code, size_t index, int name_column,
                       const std::string &fingerprint)
{
    writer_->row(out_, row, code, clear_keys_ ? nullptr : &fingerprint);
    write_image(row, code, index, name_column);
}

void RowEmitter::write_image(const Row &row, std::string_view code, size_t index, int name_column)
{
    if (images_ == nullptr)
        return;
    const std::string name = name_column >= 0 ? std::string(row.text_of(static_cast<size_t>(name_column)))
                                              : std::to_string(index + 1);
    platform::TempFile image(*images_, name + "." + image_format_, "--images");
    {
        Sink sink(image.fd(), "'" + images_->path() + "/" + name + "." + image_format_ + "'");
        sink.write(image_format_ == "png" ? qr_png(code) : qr_svg(code));
        sink.flush();
    }
    image.commit(platform::new_file_mode(), false);
}

} // namespace talven_cli
