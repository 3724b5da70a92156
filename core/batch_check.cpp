// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "batch_check.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "columns.h"
#include "dialect.h"
#include "request.h"
#include "errors.h"

namespace talven_core {

// The first test that fails gives the answer. The order matters: the empty name is refused first
// because later tests read name[0] and name.back().
std::string image_name_fault(std::string_view name)
{
    if (name.empty())
        return "empty; an image needs a name";
    // size() counts the bytes of the name alone, before the image suffix is added.
    if (name.size() > 200)
        return "longer than 200 characters";
    for (char c : name) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would pass for
        // control characters below 0x20; the cast prevents that.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F)
            return shown(name) + " cannot name a file: it holds '/' or a control character";
    }
    // A leading '-' would read as an option on a command line. A leading '.' makes a hidden file
    // on Unix, and refusing it also covers "." and "..".
    if (name[0] == '-' || name[0] == '.')
        return shown(name) + " cannot name a file: it begins with '" + name[0] + "'";
    // What Windows file names cannot hold, refused on every system so that a
    // batch makes the same images everywhere.
    if (name.find_first_of("\\:*?\"<>|") != std::string_view::npos)
        return shown(name) + " cannot name a file on Windows: it holds one of \\ : * ? \" < > |";
    if (name.back() == '.' || name.back() == ' ')
        return shown(name) + " cannot name a file on Windows: it ends with '" + name.back() + "'";
    if (!json_can_write(name))
        return "not valid UTF-8; Windows names files in Unicode";
    // Names that other systems keep for devices, whatever follows a dot
    // (and blanks before it).
    std::string stem(name.substr(0, name.find('.')));
    // Blanks before the first dot go, then the case: "con .txt" gives the stem "con ", then "con",
    // then "CON", which is reserved.
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char *const kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    // The whole stem must match, so "console" is accepted while "con.a" is refused.
    bool reserved = std::find_if(std::begin(kReserved), std::end(kReserved),
                                 [&](const char *r) { return stem == r; }) != std::end(kReserved);
    const bool port = stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0;
    // Exactly one digit from 1 to 9 may follow: "com1" is reserved, "com0" and "com10" are not.
    if (port && stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        reserved = true;
    // COM and LPT with a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3).
    if (port && (stem.compare(3, std::string::npos, "\xC2\xB9") == 0 ||
                 stem.compare(3, std::string::npos, "\xC2\xB2") == 0 ||
                 stem.compare(3, std::string::npos, "\xC2\xB3") == 0))
        reserved = true;
    if (reserved)
        return shown(name) + " cannot name a file: the name is reserved for a device on Windows";
    return {};
}

bool json_can_write(std::string_view s) { return valid_utf8(s); }

// Judges the header alone and throws at the first fault, since a wrong header would spoil every
// row and not just one.
void check_columns(const std::vector<std::string> &columns, const std::string &source,
                   const std::optional<std::string> &name_column, Format out_format)
{
    if (column_of(columns, "kind") < 0) {
        std::string hint;
        // A single column whose name holds a delimiter character suggests that the header was not
        // split, so the error adds a hint about --delimiter.
        if (columns.size() == 1 && columns[0].find_first_of(";\t,") != std::string::npos)
            hint = "; the header is one column: give --delimiter if the file's delimiter is not " +
                   std::string(columns[0].find(';') != std::string::npos ? "';'" : "','");
        throw UsageError{source + ":1: no 'kind' column (kind: " + kKindList + ")" + hint};
    }
    // Only names with a meaning to the batch must be unique, because a lookup by name yields one
    // column and the other's cells would be ignored. Other columns may repeat.
    std::vector<const char *> known = {"kind", "code"};
    known.insert(known.end(), kFieldNames, kFieldNames + kFieldCount);
    for (const char *name : known) {
        const std::string twice = same_column_twice(columns, name);
        if (!twice.empty())
            throw UsageError{source + ":1: " + twice};
    }
    // The batch's own output therefore cannot be its input again. Two columns of this name would
    // leave verify unable to tell which one to read.
    if (column_of(columns, "code") >= 0)
        throw UsageError{source + ": the input already has a 'code' column; the output adds it"};
    if (name_column && column_of(columns, *name_column) < 0)
        throw UsageError{"--name-column: " + source + " has no column " + shown(*name_column)};
    // In JSON Lines the column names are written as JSON strings. A name that is not valid UTF-8
    // is told by its position, counted from 1.
    if (out_format == Format::Jsonl)
        for (size_t c = 0; c < columns.size(); ++c)
            if (!json_can_write(columns[c]))
                throw UsageError{source + ":1: the name of column " + std::to_string(c + 1) + ": not valid UTF-8"};
}

// source_ and naming_ are references, so the caller's string and optional must outlive the
// checker; a temporary passed here would dangle.
RowChecker::RowChecker(const std::string &source, Format out_format, bool raw,
                       const std::optional<std::string> &name_column)
    : source_(source), format_(out_format), raw_(raw), naming_(name_column)
{
}

// Every bad row or line is counted here, whichever way it came. With a sink set, the report goes
// there and is not kept, so sorted_reports() does not return it.
void RowChecker::report(uint32_t line, const std::string &message)
{
    ++bad_;
    Report r{line, source_ + ":" + std::to_string(line) + ": " + message};
    if (on_report_)
        on_report_(r);
    else
        reports_.push_back(std::move(r));
}

// A bad line takes a place in good_ too. Indexes, and the image numbers made from them, therefore
// count bad lines as well as rows.
void RowChecker::bad_line(uint32_t line, const std::string &reason)
{
    report(line, reason);
    good_.push_back(false);
}

void RowChecker::bad_row(const Row &row, const std::string &reason)
{
    if (rejects_ != nullptr)
        rejects_->row(row, reason, true);
    bad_line(row.line, reason);
}

void RowChecker::bad_text(uint32_t line, const std::string &reason, std::string_view text)
{
    if (rejects_ != nullptr)
        rejects_->text(line, reason, text);
    bad_line(line, reason);
}

// Returns false so that check() can report and leave in one statement. It must not touch good_:
// check() adds the row's verdict itself, and a second entry would shift the index of all later
// rows.
bool RowChecker::reject(const Row &row, const std::string &message)
{
    report(row.line, message);
    if (rejects_ != nullptr)
        rejects_->row(row, message, false);
    return false;
}

// The tests sit in a lambda so that each way out passes through the single push_back below.
// `request` may be filled even when a later test refuses the row, so use it only after true.
bool RowChecker::check(const Row &row, Request &request)
{
    const Columns &columns = *row.columns;
    const int name_column = columns.image_name();
    const bool ok = [&] {
        if (!row_request(row, columns.map(), raw_, request, column_, reason_, new_key_names_))
            return reject(row, column_ + ": " + reason_);
        if (naming_) {
            const std::string_view name =
                name_column < 0 ? std::string_view() : row.text_of(static_cast<size_t>(name_column));
            std::string fault = image_name_fault(name);
            // Names that differ only in case are one file on some systems.
            std::string folded(name);
            for (char &c : folded)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The name is recorded only if it has no other fault, and emplace() tells whether it
            // was taken: after "Cat", "cat" is refused. A name stays taken even if a later test
            // refuses its row.
            if (fault.empty() && !names_.emplace(std::move(folded)).second)
                fault = shown(name) + " names an earlier row's image too (case is ignored)";
            if (!fault.empty())
                return reject(row, *naming_ + ": " + fault);
        }
        if (extra_) {
            const std::string fault = extra_(row);
            if (!fault.empty())
                return reject(row, fault);
        }
        // A row may have fewer or more cells than the header has columns, so the loop stops at the
        // shorter of the two. Only string cells are tested.
        if (format_ == Format::Jsonl)
            for (size_t c = 0; c < std::min(columns.size(), row.cells->size()); ++c) {
                const Cell cell = row.cell(c);
                if (cell.type == CellType::String && !json_can_write(row.text_of(cell)))
                    return reject(row, columns.name(c) + ": not valid UTF-8");
            }
        // Comes last, so only rows that passed all the tests are counted. The current row is not
        // in good_ yet, hence the + 1: the first row's image is number 1.
        if (image_dir_ != nullptr) {
            // Named by the column, or by the row's number among rows and bad
            // lines, as the emitter names it.
            std::string image = naming_ ? std::string(name_column < 0 ? std::string_view()
                                                                      : row.text_of(static_cast<size_t>(name_column)))
                                        : std::to_string(good_.size() + 1);
            image += image_suffix_;
            const platform::Entry there = image_dir_->look(image);
            // The increment is last in the condition, so it runs only for an image that counts as
            // existing. Its old value is 0 just once, which keeps the first name and ignores the
            // later ones.
            if (there.exists && (!replace_images_ || !(there.regular || there.link)) && existing_images_++ == 0)
                first_existing_image_ = std::move(image);
        }
        return true;
    }();
    good_.push_back(ok);
    return ok;
}

// Sorts a copy; the stable sort keeps reports on the same line in the order they were made.
std::vector<Report> RowChecker::sorted_reports() const
{
    std::vector<Report> r = reports_;
    std::stable_sort(r.begin(), r.end(), [](const Report &x, const Report &y) { return x.line < y.line; });
    return r;
}

} // namespace talven_core
