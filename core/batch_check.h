// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The first half of a batch: checks every row, collects a report for each bad
// one, remembers which rows are good and the image names taken so far.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "row_reader.h"
#include "row_request.h"
#include "platform.h"

namespace talven_core {

struct Report {
    uint32_t line;
    std::string message; // "source:line: column: reason"
};

// The columns every batch needs, and the one it must not have; for JSON Lines
// output, names the serializer can write.
// `name_column`: the column that names images, if any.
void check_columns(const std::vector<std::string> &columns, const std::string &source,
                   const std::optional<std::string> &name_column, Format out_format);

// Empty when `name` may name an image file on every system the images may
// be copied to; else why not.
std::string image_name_fault(std::string_view name);

// Whether the JSON writer can write `s` as a string (valid UTF-8).
bool json_can_write(std::string_view s);

// Where rejected rows go, as they were read, with their line and reason.
class RejectsOut {
public:
    virtual ~RejectsOut() = default;
    // A row; `every_cell`: all the cells it has, even more than the header's.
    virtual void row(const Row &row, const std::string &reason, bool every_cell) = 0;
    // A line that is no row at all, and its text.
    virtual void text(uint32_t line, const std::string &reason, std::string_view text) = 0;
};

class RowChecker {
public:
    // `raw`: date-time and time texts go to the library unchecked.
    // `name_column`: the column that names each row's image, if any (the
    // rows' columns find it: ColumnWants::image_name).
    RowChecker(const std::string &source, Format out_format, bool raw, const std::optional<std::string> &name_column);

    // A row, with its columns: true when good, with its request in
    // `request`; a bad row is reported.
    bool check(const Row &row, Request &request);
    // A line that is no row at all.
    void bad_line(uint32_t line, const std::string &reason);
    // The same, with what was read of it.
    void bad_row(const Row &row, const std::string &reason);
    void bad_text(uint32_t line, const std::string &reason, std::string_view text);

    // Where bad rows go besides the reports (none by default).
    void set_rejects(RejectsOut *rejects) { rejects_ = rejects; }
    // A further check of good rows: "column: reason" for a bad one, else
    // empty.
    void set_extra_check(std::function<std::string(const Row &)> check) { extra_ = std::move(check); }

    // Where reports go as they are made; unset, they are kept for
    // sorted_reports().
    void on_report(std::function<void(const Report &)> sink) { on_report_ = std::move(sink); }
    // The images directory, when it exists already: the good rows whose image
    // names it holds already are counted (existing_images()), the rows left
    // good. `suffix` is the images' extension (".png").
    // With `replace`, only names held by what is not a file (or a link) count.
    void set_image_directory(const platform::Directory *dir, std::string suffix, bool replace = false)
    {
        image_dir_ = dir;
        image_suffix_ = std::move(suffix);
        replace_images_ = replace;
    }
    // How many good rows' images exist already, and the first one's name.
    size_t existing_images() const { return existing_images_; }
    const std::string &first_existing_image() const { return first_existing_image_; }

    // The new_key cells of setkey rows name key objects to create.
    void set_new_key_names(bool names) { new_key_names_ = names; }

    // The reports in line order.
    std::vector<Report> sorted_reports() const;
    size_t bad() const { return bad_; }
    size_t rows() const { return good_.size(); }
    bool good(size_t index) const { return good_[index]; }
private:
    void report(uint32_t line, const std::string &message);
    bool reject(const Row &row, const std::string &message);

    const std::string &source_;
    Format format_;
    bool raw_;
    bool new_key_names_ = false;
    const std::optional<std::string> &naming_;
    std::vector<Report> reports_;
    size_t bad_ = 0;
    std::function<void(const Report &)> on_report_;
    const platform::Directory *image_dir_ = nullptr;
    std::string image_suffix_;
    size_t existing_images_ = 0;
    bool replace_images_ = false;
    std::string first_existing_image_;
    std::vector<bool> good_;
    std::unordered_set<std::string> names_;
    std::string column_, reason_;
    RejectsOut *rejects_ = nullptr;
    std::function<std::string(const Row &)> extra_;
};

} // namespace talven_core
