// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// batch: codes for every row of a CSV or JSON Lines file. Every row is checked
// before anything is written; the output carries the input's columns and the
// code, and optionally one QR image per row.
#include "batch.h"
#include "batch_plan.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <optional>

#include "batch_check.h"
#include "mbedtls_compat.h" // SHA-256 under either mbed TLS branch
#include "batch_emit.h"
#include "columns.h"
#include "row_reader.h"
#include "row_request.h"
#include "row_writer.h"
#include "request.h"
#include "errors.h"
#include "dialect.h"
#include "io.h"
#include "keys.h"
#include "platform.h"
#include "text_forms.h"
#include "qr_render.h"
#include "renderer.h"
#include "sheet.h"
#include "usage.h"

namespace talven_cli {

namespace {

// The extensions a batch writes, by format.
const char *const kWrittenExtensions = ".csv, .tsv, .txt, .jsonl and .ndjson";

// --output: a file name whose extension names a format the batch does not
// write is refused.
std::string written_name(std::string &path)
{
    const std::string ext = extension_of(path);
    // Receives a format that is not used further; only whether the extension is known matters
    // here. The format itself is worked out later by output_format(), once --output-format is
    // known too.
    Format f;
    if (path == "-" || ext.empty() || format_of_extension(ext, f))
        return {};
    // The spreadsheet extensions get an extra hint: for xlsx the message ends with the advice to
    // write CSV and open it there, while for pdf it stops after "not .pdf".
    return std::string("talven batch writes ") + kWrittenExtensions + " files, not ." + ext +
           (ext == "xlsx" || ext == "xls" || ext == "ods" ? "; write CSV and open or import it in the spreadsheet"
                                                          : "");
}

// "1 row", "2 rows".
std::string count(size_t n, const char *noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// One line at the end of every batch.
struct Summary {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    size_t rows = 0, codes = 0, images = 0, labels = 0, rejected = 0, warnings = 0;
    std::optional<size_t> skipped; // with --rows
    bool images_on = false, sheet_on = false, checking = false;

    void print() const
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string line = count(rows, "row") + " read, ";
        if (checking) {
            line += count(rows - rejected, "row") + " good";
        } else {
            line += count(codes, "code") + " made, ";
            if (images_on && sheet_on)
                line += count(images, "image") + " and " + count(labels, "label") + " written";
            else if (sheet_on)
                line += count(labels, "label") + " written";
            else
                line += count(images, "image") + " written";
        }
        line += ", " + count(rejected, "row") + " rejected";
        if (skipped)
            line += ", " + std::to_string(*skipped) + " skipped by --rows";
        if (warnings != 0)
            line += ", " + count(warnings, "warning");
        std::fprintf(stderr, "talven batch: %s, %.2f s\n", line.c_str(), seconds);
    }
};

// The rejects file: rows as the input has them, with "line" and "reason".
// Rows are written unchanged, new_key cells included, so the file is made
// readable by its owner only.
class RejectsFile : public RejectsOut {
public:
    // On standard output a new_key cell is shown as its key's fingerprint,
    // as the other outputs show it, unless `clear_keys`.
    RejectsFile(const std::string &path, Format format, bool clear_keys)
        : file_(path, "--rejects", Secrecy::Secret), writer_(format, Dialect{}, {"line", "reason"})
    {
        writer_.set_key_fingerprints(path == "-" && !clear_keys);
    }
    void header(Dialect dialect, const Columns &columns)
    {
        writer_.set_dialect(dialect);
        writer_.header(file_.sink(), columns);
    }
    void row(const Row &row, const std::string &reason, bool every_cell) override
    {
        const std::string line = std::to_string(row.line);
        writer_.row(file_.sink(), row, {{line, true}, {reason}}, every_cell);
    }
    void text(uint32_t line, const std::string &reason, std::string_view text) override
    {
        const std::string number = std::to_string(line);
        writer_.text(file_.sink(), text, {{number, true}, {reason}});
    }
    void commit() { file_.commit(); }

private:
    OutputFile file_;
    RowWriter writer_;
};

// ---- progress ---------------------------------------------------------------

class Progress {
public:
    // Draws only when standard error (descriptor 2) is a terminal, so logs and pipes get no
    // carriage returns. A total of 0 means that the number of rows is not known yet.
    explicit Progress(size_t total) : total_(total), on_(platform::is_terminal(2)), start_(now()) {}
    void set_total(size_t total) { total_ = total; }
    void update(size_t done)
    {
        // The clock is looked at for one row in 64, which keeps the cost per row small: 128 & 63
        // is 0 and goes on, 130 & 63 is 2 and returns.
        if (!on_ || (done & 63) != 0)
            return;
        const double t = seconds();
        // Nothing is drawn in the first second, so short batches stay quiet; after that at most
        // four lines a second. It also keeps `t` at 1 or more for the division below.
        if (t < 1.0 || t - last_ < 0.25)
            return;
        last_ = t;
        const double rate = static_cast<double>(done) / t;
        if (total_ == 0) { // the first reading of a stream: no total yet
            std::fprintf(stderr, "\rtalven batch: %zu rows, %.0f rows/s   ", done, rate);
        } else {
            // The test total_ > done guards an unsigned subtraction that would wrap round.
            // Example: 2560 of 10000 rows after 2 s is 1280 rows/s, and 7440 / 1280 gives about 6
            // s left.
            const double left = rate > 0 && total_ > done ? static_cast<double>(total_ - done) / rate : 0;
            std::fprintf(stderr, "\rtalven batch: %zu of %zu rows, %.0f rows/s, %.0f s left   ", done, total_,
                         rate, left);
        }
        shown_ = true;
    }
    // Writes blanks over the progress line and returns to the line's start, but only if a line was
    // ever drawn; otherwise the terminal is left alone.
    ~Progress()
    {
        if (shown_)
            std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    using Clock = std::chrono::steady_clock;
    static Clock::time_point now() { return Clock::now(); }
    double seconds() const { return std::chrono::duration<double>(now() - start_).count(); }
    size_t total_;
    bool on_;
    Clock::time_point start_;
    // Seconds from start_ to the last line drawn, used to space the lines out.
    double last_ = 0;
    bool shown_ = false;
};


// --max-cell: bytes, with an optional K, M or G (powers of 1024).
std::string max_cell(std::string &text)
{
    // Rewrites the option's text into a plain count of bytes, so that the later conversion to a
    // number needs to know nothing of suffixes: "1M" becomes "1048576". An empty result means
    // accepted; otherwise it is the message.
    std::string_view t = text;
    uint64_t unit = 1;
    if (!t.empty()) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
        // Either case of the letter works. Any other last character leaves the unit at 1 and stays
        // in the text, for parse_number to judge.
        unit = u == 'K' ? 1ull << 10 : u == 'M' ? 1ull << 20 : u == 'G' ? 1ull << 30 : 1;
        if (unit != 1)
            t.remove_suffix(1);
    }
    constexpr uint64_t kMost = uint64_t{1} << 32; // a row's text is indexed by 32 bits
    uint64_t v = 0;
    // Comparing `v` with kMost / unit before multiplying keeps the product from overflowing. With
    // G the quotient is 4, so 4G passes and 5G is refused.
    if (!parse_number(t, kMost, v) || v == 0 || v > kMost / unit)
        return "expected a size from 1 to 4G (bytes, or with K, M or G), got " + shown(text);
    // Exactly 4G would be 4294967296, one more than 32 bits hold, so it is lowered to 4294967295.
    text = std::to_string(std::min<uint64_t>(v * unit, kMost - 1));
    return {};
}

// --rows: N, N-M, N- or -M, lines from 1.
bool parse_rows(const std::string &text, RowRange &range)
{
    const size_t dash = text.find('-');
    const std::string first = dash == std::string::npos ? text : text.substr(0, dash);
    const std::string last = dash == std::string::npos ? text : text.substr(dash + 1);
    uint64_t a = 1, b = UINT32_MAX;
    if ((first.empty() && last.empty()) || (!first.empty() && !parse_number(first, UINT32_MAX, a)) ||
        (!last.empty() && !parse_number(last, UINT32_MAX, b)) || a < 1 || b < a ||
        first.find_first_not_of("0123456789") != std::string::npos ||
        last.find_first_not_of("0123456789") != std::string::npos)
        return false;
    range.first = static_cast<uint32_t>(a);
    range.last = static_cast<uint32_t>(b);
    return true;
}

// --caption: a column's name, or a template when it holds a brace.
std::string parse_caption(const std::string &text, std::vector<CaptionPart> &parts)
{
    parts.clear();
    if (text.find_first_of("{}") == std::string::npos) {
        parts.push_back({text, true});
        return {};
    }
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            literal += c;
            ++i;
        } else if (c == '}') {
            return "a '}' closes no '{' (write }} for the brace itself)";
        } else if (c == '{') {
            const size_t close = text.find('}', i + 1);
            const size_t open = text.find('{', i + 1);
            if (close == std::string::npos || (open != std::string::npos && open < close))
                return "a '{' is not closed (write {{ for the brace itself)";
            const std::string name = text.substr(i + 1, close - i - 1);
            if (name.find_first_not_of(" \t") == std::string::npos)
                return "'{}' names no column";
            if (!literal.empty())
                parts.push_back({std::move(literal), false});
            literal.clear();
            parts.push_back({name, true});
            i = close;
        } else {
            literal += c;
        }
    }
    if (!literal.empty())
        parts.push_back({std::move(literal), false});
    return {};
}

const char *const kBatchFooter =
    "Every row has a kind (id4, id7, light, setkey, setdefaultkey or access) and the\n"
    "columns its kind needs: id; mode, level, value (mode 3); new_key (32 hex digits);\n"
    "ident, datetime1, datetime2, time1, time2, value1-value4 (optional). Other columns\n"
    "are carried through; header names match ignoring case and blanks. Every row is\n"
    "checked before anything is written. CSV may be separated by commas, semicolons or\n"
    "tabs; the output keeps the input's delimiter, byte order mark and line ends.\n";

// ---- the rows of a reading ------------------------------------------------------

// --rows: hands on the rows that start in the range, and counts the others
// (neither checked nor written nor rejected).
class RowsInRange : public RowVisitor {
public:
    RowsInRange(RowVisitor &inner, RowRange range, size_t &skipped) : inner_(inner), range_(range), skipped_(skipped)
    {
    }
    void header(const std::vector<std::string> &columns) override { inner_.header(columns); }
    void bad_line(uint32_t line, const std::string &why) override
    {
        if (in(line))
            inner_.bad_line(line, why);
    }
    void bad_row(const Row &row, const std::string &why) override
    {
        if (in(row.line))
            inner_.bad_row(row, why);
    }
    void bad_text(uint32_t line, const std::string &why, std::string_view text) override
    {
        if (in(line))
            inner_.bad_text(line, why, text);
    }
    void row(const Row &row) override
    {
        if (in(row.line))
            inner_.row(row);
    }

private:
    bool in(uint32_t line)
    {
        if (range_.holds(line))
            return true;
        ++skipped_;
        return false;
    }
    RowVisitor &inner_;
    RowRange range_;
    size_t &skipped_;
};

// Checks every row; a good one goes to good(). The first reading.
class CheckRows : public RowVisitor {
public:
    CheckRows(RowChecker &checker, const std::function<void()> &on_header,
              const std::function<void(const Row &, const Request *)> &on_good)
        : checker_(checker), on_header_(on_header), on_good_(on_good)
    {
    }
    void header(const std::vector<std::string> &) override { on_header_(); }
    void bad_line(uint32_t line, const std::string &why) override
    {
        checker_.bad_line(line, why);
        ++index_;
    }
    void bad_row(const Row &row, const std::string &why) override
    {
        checker_.bad_row(row, why);
        ++index_;
    }
    void bad_text(uint32_t line, const std::string &why, std::string_view text) override
    {
        checker_.bad_text(line, why, text);
        ++index_;
    }
    void row(const Row &row) override
    {
        const size_t i = index_++;
        Request request{}; // its key wiped as the row ends
        if (checker_.check(row, request)) {
            on_good_(row, &request);
            good(row, request, i);
        } else {
            on_good_(row, nullptr);
        }
    }

protected:
    // Does nothing here: the first of two readings is for checking alone. CheckAndEmitRows
    // overrides it to write the row at once.
    virtual void good(const Row &, Request &, size_t) {}
    RowChecker &checker_;

private:
    const std::function<void()> &on_header_;
    const std::function<void(const Row &, const Request *)> &on_good_; // null: the row is bad
    size_t index_ = 0; // rows and bad lines so far
};

// Checks every row and writes each good one at once (one reading): while
// every row so far is good, or with --keep-going.
class CheckAndEmitRows : public CheckRows {
public:
    CheckAndEmitRows(RowChecker &checker, const std::function<void()> &on_header,
                     const std::function<void(const Row &, const Request *)> &on_good, RowEmitter &emitter,
                     ColumnTracker &columns, bool keep_going, Progress &progress)
        : CheckRows(checker, on_header, on_good), emitter_(emitter), columns_(columns), keep_going_(keep_going),
          progress_(progress)
    {
    }
    void header(const std::vector<std::string> &names) override
    {
        CheckRows::header(names);
        emitter_.header(*columns_.now()); // before the first row
    }

private:
    void good(const Row &row, Request &request, size_t i) override
    {
        if (!keep_going_ && checker_.bad() != 0)
            return;
        progress_.update(i);
        emitter_.emit(row, request, i);
    }
    RowEmitter &emitter_;
    ColumnTracker &columns_;
    bool keep_going_;
    Progress &progress_;
};

// Reads the rows again and writes those the first reading found good (the
// second of two readings). A good row's request is read again from its cells,
// without its checks: nothing of the first reading is kept but which rows are
// good.
class EmitRows : public RowVisitor {
public:
    EmitRows(RowChecker &checker, RowEmitter &emitter, const BatchPlan &plan, Progress &progress)
        : checker_(checker), emitter_(emitter), plan_(plan), progress_(progress)
    {
    }
    void bad_line(uint32_t, const std::string &) override { ++index_; }
    void row(const Row &row) override
    {
        const size_t i = index_++;
        if (!checker_.good(i))
            return;
        Request request{}; // its key wiped as the row ends
        good_row_request(row, row.columns->map(), request, plan_.new_key_into.has_value());
        progress_.update(i);
        emitter_.emit(row, request, i);
    }

private:
    RowChecker &checker_;
    RowEmitter &emitter_;
    const BatchPlan &plan_;
    Progress &progress_;
    // Has to count exactly what CheckRows::index_ counts, or the verdicts of the first reading
    // would be applied to other rows.
    size_t index_ = 0;
};

} // namespace

// ---- the options ----------------------------------------------------------------

void setup(CLI::App &app, SheetGroup &o)
{
    CLI::Option *sheet =
        checked(app.add_option("--sheet", o.file, "also lay the codes out as printable labels in FILE.pdf")
                    ->type_name("FILE"),
                [](std::string &file) -> std::string {
                    return file == "-" || extension_of(file) == "pdf" ? ""
                                                                      : "writes a PDF; name it FILE.pdf, got " +
                                                                            shown(file);
                });
    auto millimetres = [](std::string &text) -> std::string {
        char *end = nullptr;
        const double mm = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !(mm >= 0 && mm < 100))
            return "expected millimetres from 0 to 100, got " + shown(text);
        return {};
    };
    CLI::Option *layout[] = {
        checked(app.add_option("--page", o.page, "the sheet's paper: a4 (default) or letter")->type_name("SIZE"),
                [](std::string &page) -> std::string {
                    return page == "a4" || page == "letter" ? "" : "expected a4 or letter, got " + shown(page);
                }),
        app.add_option("--grid", o.grid, "labels per page across and down (default 4x6)")->type_name("COLSxROWS"),
        app.add_option("--label", o.label, "instead of --grid: the label's size in millimetres")->type_name("WxH"),
        checked(app.add_option("--margin", o.margin, "the page's margins in millimetres (default 10)")
                    ->type_name("MM"),
                millimetres),
        checked(app.add_option("--gap", o.gap, "the space between labels in millimetres (default 2)")
                    ->type_name("MM"),
                millimetres),
        checked(app.add_option("--caption", o.caption,
                               "the column printed under each code, or a template of columns such as "
                               "'{room} / {holder}' ({{ and }} for braces; default: the row's line)")
                    ->type_name("COLUMN|TEMPLATE"),
                [](std::string &text) -> std::string {
                    std::vector<CaptionPart> parts;
                    return parse_caption(text, parts);
                }),
        // One help on every system (the companions' helps are compared).
        app.add_option("--font", o.font, "a TrueType font to embed, subset, for captions (default: DejaVu Sans)")
            ->type_name("FILE.ttf"),
        app.add_flag("--cut-marks", o.cut_marks, "draw cut marks in the margins"),
    };
    for (CLI::Option *option : layout)
        needs(option, sheet, option->get_name() + ": lays out the labels of --sheet FILE.pdf; give --sheet too");
    excludes(layout[1], layout[2], "--grid and --label: give one of them; the other follows from the page");
    CLI::Option *stock = checked(
        app.add_option("--stock", o.stock,
                       "lay the labels out as on a sheet of ready-cut labels of that NAME; "
                       "'--stock list' shows them")
            ->type_name("NAME"),
        [](std::string &name) -> std::string {
            if (name == "list") {
                std::fputs(stock_table().c_str(), stdout);
                throw CLI::Success();
            }
            return find_stock(name) ? "" : "expected a name that '--stock list' shows, got " + shown(name);
        });
    needs(stock, sheet, "--stock: lays out the labels of --sheet FILE.pdf; give --sheet too");
    for (int i : {0, 1, 2, 3, 4})
        excludes(stock, layout[i], "--stock and " + layout[i]->get_name() +
                                       ": the stock sets the page, grid, label size, margins and gaps");
}

void setup(CLI::App &app, DialectGroup &o)
{
    checked(app.add_option("--delimiter", o.delimiter,
                           "the input's delimiter: comma, semicolon or tab (default: from the header line)")
                ->type_name("D"),
            [](std::string &text) -> std::string {
                try {
                    // Replaces a word by the character it names, so the rest of the program sees a
                    // single character: "semicolon" becomes ";".
                    text = std::string(1, parse_delimiter("--delimiter", text));
                    return {};
                } catch (const UsageError &) {
                    return "expected comma, semicolon or tab (or the character itself), got " + shown(text);
                }
            });
    checked(app.add_option("--output-dialect", o.output_dialect,
                           "CSV output: comma|semicolon|tab, lf|crlf, bom|no-bom (default: as the input)")
                ->type_name("LIST"),
            [](std::string &text) -> std::string {
                // Passed as the option name to the parser, which puts it in front of its messages;
                // its length is used below to take it off again.
                const std::string option = "--output-dialect";
                try {
                    (void)parse_output_dialect(option, text, Dialect{});
                    // The parse against a default Dialect serves only to find mistakes early. The
                    // real one is made in Batch::output_dialect(), once the input's dialect is
                    // known as the base to change.
                    return {};
                } catch (const UsageError &e) { // "--output-dialect: ..."
                    // Cuts the option's name and the ": " after it, 16 + 2 = 18 characters,
                    // leaving the bare reason that a check is expected to return.
                    return e.message.substr(option.size() + 2);
                }
            });
}

void setup(CLI::App &app, BatchOptions &o)
{
    app.add_option("INPUT", o.input, "CSV with a header row, or JSON Lines ('-': standard input)")
        ->required()
        ->type_name("");
    setup(app, o.key);
    checked(app.add_option("-o,--output", o.output, "where the rows with their codes go (default: standard output)")
                ->type_name("FILE"),
            written_name);
    const auto format = [] { return one_of<Format>({{"csv", Format::Csv}, {"jsonl", Format::Jsonl}}, "csv or jsonl"); };
    checked(app.add_option("--input-format", o.input_format, "csv or jsonl (default: from INPUT's extension)")
                ->type_name("FORMAT"),
            format());
    checked(app.add_option("--output-format", o.output_format,
                           "csv or jsonl (default: from --output's extension, else the input's format)")
                ->type_name("FORMAT"),
            format());
    app.add_flag("--keep-going", o.keep_going, "write the good rows, report the bad ones and exit 1");
    app.add_flag("--raw", o.raw, "hand the date-time and time texts to the library unchecked");
    CLI::Option *images =
        checked(app.add_option("--images", o.images, "also write one QR image per row into DIR")->type_name("DIR"),
                [](std::string &dir) -> std::string { return dir.empty() ? "expected a directory, got ''" : ""; });
    needs(checked(app.add_option("--format", o.format, "the images' format: png (default) or svg")
                      ->type_name("FORMAT"),
                  one_of<ImageFormat>({{"png", ImageFormat::Png}, {"svg", ImageFormat::Svg}}, "png or svg")),
          images, "--format: sets the format of --images DIR; give --images too");
    needs(app.add_option("--name-column", o.name_column, "the column that names each image (default: the row number)")
              ->type_name("COLUMN"),
          images, "--name-column: names the images of --images DIR; give --images too");
    needs(app.add_flag("--replace-images", o.replace_images,
                       "images replace the files of the same names in DIR (a re-run into the same directory)"),
          images, "--replace-images: replaces the images of --images DIR; give --images too");
    needs(checked(app.add_option("--new-key-into", o.new_key_into,
                                 "with --key pkcs11:...: setkey rows draw their new keys into this token "
                                 "(pkcs11:...), each an object named by the row's new_key cell; the output carries "
                                 "only fingerprints")
                      ->type_name("URI"),
                  [](std::string &uri) -> std::string {
                      return is_token_uri(uri) ? "" : "expected a PKCS#11 URI (pkcs11:...)";
                  }),
          o.key.key_option, "--new-key-into: the current key must be in a token too (--key pkcs11:...)");
    checked(app.add_option("--pkcs11-chunk", o.pkcs11_chunk,
                           "with --key pkcs11:...: rows sealed per round of token calls where the token offers "
                           "CKM_AES_ECB (default 256, at most 4096; 0: one call per code)")
                ->type_name("ROWS"),
            number_in(0, 4096, "a number of rows from 0 to 4096"));
    app.add_flag("--clear-keys", o.clear_keys,
                 "write new_key cells as they were read (the output is then made mode 0600); by default "
                 "they are written as the key's fingerprint, sha256:XXXXXXXX");
    checked(app.add_option("--max-cell", o.max_cell,
                           "the longest line, cell or row read, in bytes, with an optional K, M or G (default 1M); "
                           "a longer one is a bad row")
                ->type_name("SIZE"),
            max_cell);
    app.add_flag("--csv-formula-guard", o.csv_formula_guard,
                 "prefix ' to carried CSV cells that begin with =, +, -, @, a tab or a CR, so that a "
                 "spreadsheet shows them as text");
    setup(app, o.image, "the images' ", "the images' ");
    needs(o.image.module_px_option, images, "--module-px: sets the look of --images DIR; give --images too");
    needs(o.image.quiet_zone_option, images, "--quiet-zone: sets the look of --images DIR; give --images too");
    setup(app, o.sheet);
    setup(app, o.dialect);
    app.add_option("--rejects", o.rejects, "write the bad rows, as read, with their line and reason into FILE "
                                           "(mode 0600: rows may hold keys)")
        ->type_name("FILE");
    checked(app.add_option("--manifest", o.manifest,
                           "write FILE.json last: when, who, where, the versions, the key's fingerprint, the "
                           "SHA-256 of the input and the outputs, the counts by kind and the options; no key, no code")
                ->type_name("FILE.json"),
            [](std::string &file) -> std::string {
                return extension_of(file) == "json" ? "" : "writes JSON; name it FILE.json, got " + shown(file);
            });
    app.add_flag("--check", o.check,
                 "make every check of the batch and write the rejects file and the summary, but no code, output, "
                 "image or sheet; needs no key");
    app.add_flag("--quiet", o.quiet,
                 "no warnings about access windows that have ended or are longer than a year (the summary still "
                 "counts them)");
    checked(app.add_option("--rows", o.rows,
                           "handle only the rows that start on these lines, counted as --rejects counts them "
                           "(a CSV header is line 1): N, N-M, N- or -M; the others are skipped")
                ->type_name("RANGE"),
            [](std::string &text) -> std::string {
                RowRange range;
                return parse_rows(text, range) ? ""
                                               : "expected N, N-M, N- or -M with lines from 1 and N not above M, "
                                                 "got " + shown(text);
            });
    app.footer(std::string(kBatchFooter) + app.get_parent()->get_footer());
}

// ---- the plan -------------------------------------------------------------------

namespace {

Format input_format(const BatchOptions &o)
{
    Format f;
    if (o.input_format)
        return *o.input_format;
    const std::string ext = extension_of(o.input);
    if (ext == "xlsx" || ext == "xls" || ext == "ods")
        throw UsageError{workbook_text(o.input, ("a workbook (." + ext + ")").c_str())};
    if (!format_of_extension(ext, f))
        throw UsageError{"--input-format: cannot tell the format of " +
                         (o.input == "-" ? std::string("standard input") : "'" + o.input + "'") +
                         " from its name; expected csv or jsonl"};
    return f;
}

Format output_format(const BatchOptions &o, Format in)
{
    // Starts from the input's format, which stays when --output is absent, is "-" or has no known
    // extension. Reading rows.csv into codes.jsonl gives JSON Lines; reading it to standard output
    // gives CSV.
    Format f = in;
    if (o.output_format)
        return *o.output_format;
    if (o.output && *o.output != "-")
        format_of_extension(extension_of(*o.output), f);
    return f;
}

// Checks between the values of options that the declarations cannot make.
// Two names of one file: the same path, or one file that exists under both.
bool one_file(const std::string &a, const std::string &b)
{
    if (platform::look(a).same_file(platform::look(b)))
        return true;
    std::error_code ea, eb;
    const std::filesystem::path pa = std::filesystem::absolute(a, ea), pb = std::filesystem::absolute(b, eb);
    return !ea && !eb && pa.lexically_normal() == pb.lexically_normal();
}

void check_together(const BatchOptions &o, const BatchPlan &p)
{
    if (o.rejects) {
        const std::string ext = extension_of(*o.rejects);
        Format f;
        if (*o.rejects != "-" && !ext.empty() && (!format_of_extension(ext, f) || f != p.in_format))
            throw UsageError{"--rejects: holds rows as the input has them: name it " +
                             std::string(p.in_format == Format::Csv ? ".csv, .tsv or .txt" : ".jsonl or .ndjson") +
                             ", got " + shown(*o.rejects)};
    }
    const int on_stdout = int{p.output == "-"} + int{p.sheet == "-"} + int{o.rejects == "-"};
    if (on_stdout > 1)
        throw UsageError{"--output, --sheet and --rejects: only one of them can go to standard output"};
    // One output would overwrite the other.
    const std::pair<const char *, std::optional<std::string>> outputs[] = {
        {"--output", p.output}, {"--sheet", p.sheet}, {"--rejects", o.rejects}};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = i + 1; j < 3; ++j)
            if (outputs[i].second && outputs[j].second && *outputs[i].second != "-" && *outputs[j].second != "-" &&
                one_file(*outputs[i].second, *outputs[j].second))
                throw UsageError{std::string(outputs[i].first) + " and " + outputs[j].first + ": both name " +
                                 shown(*outputs[j].second) + "; give each its own file"};
    if (o.dialect.delimiter && p.in_format != Format::Csv)
        throw UsageError{"--delimiter: separates the cells of CSV input"};
    if (o.dialect.output_dialect && p.out_format != Format::Csv)
        throw UsageError{"--output-dialect: sets the delimiter, line ends and byte order mark of CSV output; "
                         "the output is JSON Lines"};
#ifndef TALVEN_HAVE_SHEET
    if (p.sheet)
        throw UsageError{"--sheet: this build of talven has no PDF sheets (built without cairo and fribidi: libcairo2-dev, libfribidi-dev)"};
#endif
    if (o.input == "-" && o.key.key_file == "-")
        throw UsageError{"--key-file and INPUT: only one of them can read standard input"};
    if (o.csv_formula_guard && p.out_format != Format::Csv)
        throw UsageError{"--csv-formula-guard: guards CSV output; this output is JSON Lines"};
}

SheetOptions layout_of(const SheetGroup &o)
{
    SheetOptions so;
    so.page = o.page;
    so.grid = o.grid;
    so.label = o.label;
    so.margin_mm = o.margin.value_or(so.margin_mm);
    so.gap_mm = o.gap.value_or(so.gap_mm);
    so.cut_marks = o.cut_marks;
    so.font_file = o.font.value_or("");
    if (o.stock)
        if (const LabelStock *stock = find_stock(*o.stock))
            so.stock = *stock;
    return so;
}

} // namespace

BatchPlan plan(const BatchOptions &o)
{
    BatchPlan p;
    p.input = o.input;
    p.source = o.input == "-" ? "<stdin>" : o.input;
    p.in_format = input_format(o);
    p.out_format = output_format(o, p.in_format);
    p.output = o.output.value_or("-");
    p.sheet = o.sheet.file;
    check_together(o, p);
    p.output_secrecy = o.clear_keys ? Secrecy::Secret : Secrecy::Public;
    // Nothing may be written before every row is checked. A temporary output
    // file shows nothing until it is committed, so without images the input
    // is read once, checking and writing together (CSV output needs its header
    // first: known at the start only for CSV input). Otherwise a first reading
    // checks and a second one writes. Key objects are made in a token only
    // once every row has passed: a token shows them at once.
    const bool one = !o.images && !o.new_key_into && OutputFile::goes_through_temporary(p.output) &&
                     (p.in_format == Format::Csv || p.out_format == Format::Jsonl);
    p.reading = one ? BatchPlan::Reading::One : BatchPlan::Reading::Two;
    p.max_cell = o.max_cell.value_or(LineReader::kDefaultLimit);
    p.delimiter = o.dialect.delimiter;
    p.output_dialect = o.dialect.output_dialect;
    p.tsv_output = o.output && extension_of(*o.output) == "tsv";
    p.key = o.key;
    p.keep_going = o.keep_going;
    p.raw = o.raw;
    p.clear_keys = o.clear_keys;
    p.formula_guard = o.csv_formula_guard;
    p.images = o.images;
    p.replace_images = o.replace_images;
    p.image_format = o.format == ImageFormat::Svg ? "svg" : "png";
    p.look = o.image.look();
    p.name_column = o.name_column;
    p.new_key_into = o.new_key_into;
    p.rejects = o.rejects;
    p.layout = layout_of(o.sheet);
    p.check = o.check;
    p.manifest = o.manifest;
    if (o.check && o.manifest)
        throw UsageError{"--manifest: records what a batch wrote; --check writes nothing but --rejects"};
    p.quiet = o.quiet;
    if (o.sheet.caption)
        parse_caption(*o.sheet.caption, p.caption); // checked where declared
    p.caption_text = o.sheet.caption;
    p.rows_text = o.rows;
    if (o.rows) {
        p.rows.emplace();
        parse_rows(*o.rows, *p.rows); // checked where declared
    }
    // Rows per round of token calls; a key in memory makes codes one by one.
    p.chunk = o.key.key_uri ? o.pkcs11_chunk : 0;
    // Keys in clear on standard output: fine into a file of the caller's, but
    // on a terminal they stay in its scroll-back and a pipe hands them on.
    const bool on_stdout = p.output == "-" || (p.rejects && *p.rejects == "-");
    if (o.clear_keys && on_stdout) {
        struct stat st{};
        bool pipe = fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
#ifdef S_ISSOCK
        pipe = pipe || (fstat(1, &st) == 0 && S_ISSOCK(st.st_mode));
#endif
        if (platform::is_terminal(1) || pipe)
            std::fprintf(stderr, "talven batch: warning: --clear-keys writes new_key cells in clear to standard "
                                 "output, a %s\n", pipe ? "pipe" : "terminal");
    }
    return p;
}

// ---- the run --------------------------------------------------------------------

namespace {

// The input, open; closed when it dies (standard input stays open).
struct Input {
    // Declared before `fd`, whose initialiser calls file.fd(): members are initialised in the
    // order of declaration. For "-" it stays empty and `fd` is 0, so there is nothing to close.
    platform::File file;
    int fd;
    explicit Input(const std::string &path)
        : file(path == "-" ? platform::File() : platform::open_read(path)), fd(path == "-" ? 0 : file.fd())
    {
        if (fd < 0)
            throw UsageError{"INPUT: cannot open '" + path + "': " + std::strerror(errno)};
    }
};

// An images directory that exists must be the user's own and closed to
// others: nobody else may plant names in it.
// The images directory, opened (never through a link) and checked as opened:
// whoever could write into it would receive every image.
std::unique_ptr<platform::Directory> images_directory(const std::string &path, bool create)
{
    auto dir = std::make_unique<platform::Directory>(path, "--images", create);
    const platform::Entry self = dir->self();
    if (!self.owned || self.shared_write)
        throw UsageError{"--images: '" + path + "' must be your own directory, not writable by group or others"};
    return dir;
}

std::unique_ptr<platform::Directory> existing_images(const BatchPlan &p)
{
    if (!p.images || !platform::look(*p.images).exists)
        return nullptr;
    return images_directory(*p.images, false);
}

// The sealer, and the fingerprint of a key in memory; none for --check.
std::unique_ptr<Sealer> make_sealer(const BatchPlan &p, std::string &fingerprint)
{
    if (p.check)
        return nullptr;
    if (token_key(p.key))
        return context_sealer(p.key, p.chunk);
    const Key key = context_key(p.key);
    fingerprint = key_fingerprint(key.data());
    return file_sealer(key);
}

// The SHA-256 of a file's bytes in hex; empty for standard input or a file
// that is no regular file (a pipe, a device).
std::string file_sha256(const std::string &path)
{
    if (path == "-" || !platform::look(path).regular)
        return {};
    platform::File file = platform::open_read(path);
    if (file.fd() < 0)
        throw Failure{"--manifest: cannot read '" + path + "' again: " + std::strerror(errno)};
    talven::mbed::Sha256 sha;
    unsigned char digest[32];
    std::vector<unsigned char> block(size_t{1} << 16);
    for (;;) {
        const long n = platform::read_some(file.fd(), block.data(), block.size());
        if (n < 0)
            throw Failure{"--manifest: cannot read '" + path + "' again: " + std::strerror(errno)};
        if (n == 0)
            break;
        sha.update(block.data(), static_cast<size_t>(n));
    }
    sha.finish(digest);
    return hex_text(digest, sizeof digest);
}

// The renderer of the images and the sheet, started before the key is read.
std::unique_ptr<Renderer> make_renderer(const BatchPlan &p)
{
    if (!p.sheet && !p.images)
        return nullptr;
    auto renderer = std::make_unique<Renderer>();
    if (p.sheet)
        renderer->open_sheet(p.layout);
    return renderer;
}

// What the rows' columns are searched for: the image-naming column, and a
// caption's columns in the caption's order.
ColumnWants column_wants(const BatchPlan &p)
{
    ColumnWants w;
    w.image_name = p.name_column;
    if (p.sheet)
        for (const CaptionPart &part : p.caption)
            if (part.column)
                w.others.push_back(part.text);
    return w;
}

// What both readings use. Made in the order of the faults a batch reports
// first: the sheet's layout, the key, the input, the images directory.
struct Batch {
    // The callbacks set up here capture `this`, so a Batch must stay where it was made.
    explicit Batch(const BatchPlan &p);

    // Reads the input from `fd` into `visitor`; with `copy_to`, copies it there.
    void read(int fd, int copy_to, RowVisitor &visitor);
    // Where the rows with their codes go, and how.
    std::unique_ptr<RowEmitter> emitter(OutputFile &out, const platform::Directory *image_dir);
    // After the checking reading: false when bad rows stop the batch (reported).
    bool checked();
    // Writes the sheet, commits the output and reports: the exit status.
    int finish(RowEmitter &emitter, OutputFile &out);

    const BatchPlan &plan;
    Summary summary;
    std::string key_fingerprint_text; // of a key in memory, for the manifest
    const std::unique_ptr<Renderer> renderer; // of the images and the sheet
    const bool sheet;
    const std::unique_ptr<Sealer> sealer;
    const Input in;
    std::unique_ptr<platform::Directory> images;
    std::vector<std::string> columns; // as the reader finds them
    ColumnTracker tracker;            // the set each row is read under
    RowChecker checker;
    std::unique_ptr<RejectsFile> rejects;
    Progress progress{0};
    Dialect in_dialect;
    RowEmitter *open_emitter = nullptr;
    // Once the CSV header (and dialect) is read.
    const std::function<void()> on_header = [this] { header(); };
    // Every row of the checking reading, with its request when it is good.
    const std::function<void(const Row &, const Request *)> on_good = [this](const Row &row,
                                                                             const Request *request) {
        count(row, request);
        if (request != nullptr)
            warn(row, *request);
    };
    // Rows by kind: good and rejected (rows that cannot be read have none).
    std::map<std::string, std::pair<size_t, size_t>> by_kind;

private:
    void header();
    void warn(const Row &row, const Request &request);
    void count(const Row &row, const Request *request);
    void write_manifest() const;
    void check_caption() const;
    Dialect output_dialect() const;
    std::string caption(const Row &row) const;
    std::string caption_name() const;
    std::vector<int> caption_wants_; // by part of plan.caption: its ColumnWants::others; -1 for literal text
    size_t skipped_ = 0;
    EmitLook look_;
    bool head_given_ = false;
    const std::string now_ = platform::local_date_time(); // devices keep local time
};

Batch::Batch(const BatchPlan &p)
    : plan(p), renderer(make_renderer(p)), sheet(p.sheet.has_value()), sealer(make_sealer(p, key_fingerprint_text)),
      in(p.input), images(existing_images(p)), tracker(columns, column_wants(p)),
      checker(p.source, p.out_format, p.raw, p.name_column)
{
    checker.on_report([](const Report &r) { std::fprintf(stderr, "%s\n", escape_controls(r.message).c_str()); });
    checker.set_image_directory(images.get(), "." + p.image_format, p.replace_images);
    checker.set_new_key_names(p.new_key_into.has_value());
    look_.image = p.look;
    look_.renderer = renderer.get();
    if (sheet) {
        int wanted = 0; // as column_wants() lists them
        for (const CaptionPart &part : plan.caption)
            caption_wants_.push_back(part.column ? wanted++ : -1);
        checker.set_extra_check([this](const Row &row) {
            const std::string fault = renderer->caption_fault(caption(row));
            return fault.empty() ? fault : caption_name() + ": " + fault;
        });
        look_.label = [this](const Row &row, std::string_view code) {
            renderer->add_label(code, caption(row));
            ++summary.labels;
        };
    }
    if (p.rejects) {
        rejects = std::make_unique<RejectsFile>(*p.rejects, p.in_format, p.clear_keys);
        checker.set_rejects(rejects.get());
    }
}

std::string Batch::caption(const Row &row) const
{
    if (plan.caption.empty())
        return std::to_string(row.line);
    std::string text;
    for (size_t i = 0; i < plan.caption.size(); ++i) {
        const int want = caption_wants_[i];
        const int column = want < 0 ? -1 : row.columns->other(static_cast<size_t>(want));
        if (!plan.caption[i].column)
            text += plan.caption[i].text;
        else if (column >= 0)
            text += row.text_of(static_cast<size_t>(column));
    }
    return text;
}

// The caption in messages: its column, or "caption" for a template.
std::string Batch::caption_name() const
{
    return plan.caption.size() == 1 && plan.caption[0].column ? plan.caption[0].text : "caption";
}

void Batch::read(int fd, int copy_to, RowVisitor &visitor)
{
    LineReader lines(fd, "INPUT", plan.max_cell, copy_to);
    if (!head_given_) {
        lines.put_back(plan.head);
        head_given_ = true;
    }
    skipped_ = 0;
    std::optional<RowsInRange> in_range;
    if (plan.rows)
        in_range.emplace(visitor, *plan.rows, skipped_);
    RowsWithColumns v(in_range ? static_cast<RowVisitor &>(*in_range) : visitor, tracker);
    if (plan.in_format == Format::Csv)
        read_csv(lines, plan.source, columns, v, plan.delimiter, &in_dialect);
    else
        read_jsonl(lines, plan.source, columns, v);
}

// The output keeps the input's dialect unless told otherwise; an output named
// .tsv is tab-separated.
Dialect Batch::output_dialect() const
{
    // CSV input passes its dialect on unless the output is named .tsv. JSON Lines has none to pass
    // on, so it gets commas, or tabs for .tsv. Example: a semicolon file written to codes.tsv
    // comes out with tabs.
    Dialect d = plan.in_format == Format::Csv && !plan.tsv_output ? in_dialect
                                                                  : Dialect{plan.tsv_output ? '\t' : ',', false, false};
    // Applied last and on top of `d`, so an explicit option wins over both the input and the .tsv
    // name, and what it does not mention keeps the value from above.
    if (plan.output_dialect)
        d = parse_output_dialect("--output-dialect", *plan.output_dialect, d);
    return d;
}

// What the batch did, after everything else is written: no key, no code.
void Batch::write_manifest() const
{
    using Json = nlohmann::ordered_json;
    Json m;
    m["time"] = platform::utc_date_time();
    m["user"] = platform::user_name();
    m["host"] = platform::host_name();
    const std::string mbedtls = talven::mbed::version_text();
    m["versions"] = {{"talven", TALVEN_VERSION_STRING}, {"mbedtls", mbedtls}};
    if (plan.key.key_uri)
        m["key"] = {{"token", plan.key.key_uri->substr(0, plan.key.key_uri->find('?'))}};
    else
        m["key"] = {{"fingerprint", key_fingerprint_text}};
    auto file = [](const std::string &path) {
        const std::string sum = file_sha256(path);
        return Json{{"path", path}, {"sha256", sum.empty() ? Json() : Json(sum)}};
    };
    m["input"] = file(plan.input);
    Json outputs = Json::array();
    if (plan.output != "-")
        outputs.push_back(file(plan.output));
    if (plan.rejects && *plan.rejects != "-")
        outputs.push_back(file(*plan.rejects));
    if (plan.sheet && *plan.sheet != "-")
        outputs.push_back(file(*plan.sheet));
    m["outputs"] = outputs;
    if (plan.images)
        m["images"] = {{"directory", *plan.images}, {"format", plan.image_format}, {"count", summary.images}};
    Json kinds = Json::object();
    for (const auto &[kind, counts] : by_kind)
        kinds[kind] = {{"good", counts.first}, {"rejected", counts.second}};
    size_t unread = checker.bad();
    for (const auto &entry : by_kind)
        unread -= std::min(unread, entry.second.second);
    m["counts"] = {{"rows", summary.rows},       {"codes", summary.codes},       {"rejected", summary.rejected},
                   {"unreadable", unread},       {"warnings", summary.warnings}, {"labels", summary.labels},
                   {"by_kind", kinds}};
    m["options"] = {{"input_format", plan.in_format == Format::Csv ? "csv" : "jsonl"},
                    {"output_format", plan.out_format == Format::Csv ? "csv" : "jsonl"},
                    {"keep_going", plan.keep_going},
                    {"raw", plan.raw},
                    {"clear_keys", plan.clear_keys},
                    {"csv_formula_guard", plan.formula_guard},
                    {"name_column", plan.name_column ? Json(*plan.name_column) : Json()},
                    {"max_cell", plan.max_cell},
                    {"rows", plan.rows_text ? Json(*plan.rows_text) : Json()},
                    {"quiet", plan.quiet}};
    if (plan.rows)
        m["counts"]["skipped"] = *summary.skipped;
    if (plan.images) {
        m["options"]["replace_images"] = plan.replace_images;
        m["options"]["module_px"] = plan.look.module_px;
        m["options"]["quiet_zone"] = plan.look.quiet;
    }
    // How the labels were laid out: a reprint is made again from these.
    if (plan.sheet) {
        const SheetOptions &l = plan.layout;
        Json layout = {{"caption", plan.caption_text ? Json(*plan.caption_text) : Json()},
                       {"font", l.font_file.empty() ? Json() : Json(l.font_file)},
                       {"cut_marks", l.cut_marks}};
        if (l.stock) {
            layout["stock"] = l.stock->name;
        } else {
            layout["page"] = l.page;
            layout["grid"] = l.grid ? Json(*l.grid) : Json(); // null: the default grid
            layout["label"] = l.label ? Json(*l.label) : Json();
            layout["margin_mm"] = l.margin_mm;
            layout["gap_mm"] = l.gap_mm;
        }
        m["options"]["sheet"] = layout;
    }
    OutputFile out(*plan.manifest, "--manifest");
    out.sink().write(m.dump(2) + "\n");
    out.commit();
}

void Batch::count(const Row &row, const Request *request)
{
    std::string kind;
    if (request != nullptr) {
        kind = kind_name(request->kind);
    } else {
        const int column = row.columns->map().kind;
        Kind k;
        kind = column >= 0 && parse_kind(column_key(row.text_of(static_cast<size_t>(column))), k) ? kind_name(k)
                                                                                                : "(no kind)";
    }
    auto &counts = by_kind[kind];
    ++(request != nullptr ? counts.first : counts.second);
}

void Batch::warn(const Row &row, const Request &request)
{
    const std::string warning = access_window_warning(request, now_);
    if (warning.empty())
        return;
    ++summary.warnings;
    if (!plan.quiet)
        std::fprintf(stderr, "%s:%u: warning: %s\n", plan.source.c_str(), static_cast<unsigned>(row.line),
                     warning.c_str());
}

void Batch::check_caption() const
{
    for (const CaptionPart &part : plan.caption) {
        if (!part.column || column_of(columns, part.text) >= 0)
            continue;
        std::string there;
        for (const std::string &c : columns)
            there += (there.empty() ? "" : ", ") + c;
        throw UsageError{"--caption: " + plan.source + " has no column " + shown(part.text) + "; its columns are " +
                         there};
    }
}

void Batch::header()
{
    check_columns(columns, plan.source, plan.name_column, plan.out_format);
    check_caption();
    if (rejects)
        rejects->header(in_dialect, *tracker.now());
    if (open_emitter != nullptr)
        open_emitter->set_dialect(output_dialect());
}

std::unique_ptr<RowEmitter> Batch::emitter(OutputFile &out, const platform::Directory *image_dir)
{
    look_.dialect = output_dialect();
    auto e = std::make_unique<RowEmitter>(plan.source, *sealer, plan.out_format, out.sink(), image_dir,
                                          plan.image_format, look_);
    e->set_clear_keys(plan.clear_keys);
    e->set_formula_guard(plan.formula_guard);
    e->set_replace_images(plan.replace_images);
    if (plan.new_key_into)
        e->set_rotation(*plan.new_key_into, token_options(plan.key));
    open_emitter = e.get();
    return e;
}

bool Batch::checked()
{
    check_columns(columns, plan.source, plan.name_column, plan.out_format);
    check_caption();
    if (rejects)
        rejects->commit();
    summary.images_on = plan.images.has_value();
    summary.sheet_on = plan.sheet.has_value();
    summary.rows = checker.rows();
    summary.rejected = checker.bad();
    if (plan.rows)
        summary.skipped = skipped_;
    if (const size_t n = checker.existing_images()) {
        const std::string first = " (" + shown(checker.first_existing_image()) + (n == 1 ? "" : " and others") + ")";
        if (plan.replace_images)
            throw UsageError{"--images: " + std::to_string(n) + " image name" + (n == 1 ? " is" : "s are") +
                             " taken in " + shown(*plan.images) + " by what is not a file" + first +
                             "; nothing written"};
        throw UsageError{"--images: " + std::to_string(n) + (n == 1 ? " image exists" : " images exist") +
                         " already in " + shown(*plan.images) + first +
                         "; nothing written; --replace-images replaces them"};
    }
    if (plan.check) {
        summary.checking = true;
        summary.print();
        return false;
    }
    if (checker.bad() == 0 || plan.keep_going)
        return true;
    std::fprintf(stderr, "talven batch: %zu of %zu rows are bad; nothing written (--keep-going writes the good ones)\n",
                 checker.bad(), checker.rows());
    summary.labels = 0;
    summary.print();
    return false;
}

int Batch::finish(RowEmitter &emitter, OutputFile &out)
{
    summary.codes = emitter.codes();
    open_emitter = nullptr;
    // Everything drawn is in temporary files before anything is committed: a
    // renderer that stops leaves nothing behind.
    std::unique_ptr<OutputFile> pdf;
    if (sheet) {
        pdf = std::make_unique<OutputFile>(*plan.sheet, "--sheet");
        renderer->save_sheet(pdf->sink());
    }
    if (renderer)
        renderer->finish();
    emitter.commit_images();
    summary.images = emitter.images();
    if (pdf)
        pdf->commit();
    out.commit();
    emitter.keep_rotations(); // the committed codes carry their keys
    if (plan.manifest)
        write_manifest();
    const size_t bad = checker.bad();
    if (bad != 0)
        std::fprintf(stderr, "talven batch: %zu of %zu rows are bad and were left out\n", bad, checker.rows());
    summary.print();
    return bad != 0 ? kExitFailed : kExitOk;
}

// One reading: every row is checked and, while all are good (or with
// --keep-going), written at once into an output that shows nothing until it
// is committed.
int run_one_reading(Batch &b)
{
    OutputFile out(b.plan.output, "--output", b.plan.output_secrecy);
    const std::unique_ptr<RowEmitter> emitter = b.emitter(out, nullptr);
    {
        CheckAndEmitRows rows(b.checker, b.on_header, b.on_good, *emitter, b.tracker, b.plan.keep_going, b.progress);
        b.read(b.in.fd, -1, rows);
    }
    if (b.plan.keep_going || b.checker.bad() == 0)
        emitter->finish(); // the rows still waiting for a round of token calls
    if (!b.checked())
        return kExitUsage;
    return b.finish(*emitter, out);
}

// Only the checks: one reading, the rejects file and the summary.
int run_check(Batch &b)
{
    {
        CheckRows rows(b.checker, b.on_header, b.on_good);
        b.read(b.in.fd, -1, rows);
    }
    (void)b.checked();
    return b.checker.bad() != 0 ? kExitUsage : kExitOk;
}

// Two readings: the first checks every row, the second writes the good ones
// with their images. An input that cannot be read again (a pipe) is copied to
// a nameless temporary file as it is first read.
int run_two_readings(Batch &b)
{
    platform::File copy;
    if (!platform::rewind(b.in.fd)) {
        copy = platform::anonymous_file();
        if (!copy)
            throw Failure{std::string("cannot make a temporary copy of the input: ") + std::strerror(errno)};
    }
    {
        CheckRows rows(b.checker, b.on_header, b.on_good);
        b.read(b.in.fd, copy.fd(), rows);
    }
    if (!b.checked())
        return kExitUsage;
    if (b.plan.images && !b.images)
        b.images = images_directory(*b.plan.images, true); // made now, or by someone else meanwhile
    OutputFile out(b.plan.output, "--output", b.plan.output_secrecy);
    const std::unique_ptr<RowEmitter> emitter = b.emitter(out, b.images.get());
    try {
        emitter->header(*b.tracker.now());
        b.progress.set_total(b.checker.rows());
        const int again = copy ? copy.fd() : b.in.fd;
        if (!platform::rewind(again))
            throw Failure{std::string("cannot read the input again: ") + std::strerror(errno)};
        {
            EmitRows rows(b.checker, *emitter, b.plan, b.progress);
            b.read(again, -1, rows);
        }
        emitter->finish();
        return b.finish(*emitter, out);
    } catch (...) {
        // The key objects made for codes that no output keeps go again; the
        // error itself is reported by the caller, after this line.
        const std::vector<std::string> kept = emitter->undo_rotations();
        if (!kept.empty()) {
            std::string names;
            for (const std::string &k : kept)
                names += (names.empty() ? "" : ", ") + shown(k);
            std::fprintf(stderr, "talven batch: the token kept the new key objects %s that no code carries; "
                                 "remove them before running the batch again\n",
                         names.c_str());
        }
        throw;
    }
}

// Standard input without --input-format is JSON Lines when it begins with
// '{', else CSV. The byte is read; a pipe gets it back through the plan.
std::optional<Format> stdin_format(const BatchOptions &o, std::string &head)
{
    if (o.input != "-" || o.input_format || o.key.key_file == "-")
        return std::nullopt; // the plan's checks say what is wrong
    char first = 0;
    const long n = platform::read_some(0, &first, 1);
    if (n < 0)
        throw UsageError{std::string("INPUT: cannot read standard input: ") + std::strerror(errno)};
    if (n == 1 && !platform::rewind(0))
        head.assign(1, first);
    return n == 1 && first == '{' ? Format::Jsonl : Format::Csv;
}

} // namespace

int run(const BatchOptions &o)
{
    std::string head;
    BatchOptions guessed = o;
    if (const std::optional<Format> f = stdin_format(o, head))
        guessed.input_format = f;
    BatchPlan p = plan(guessed);
    p.head = std::move(head);
    Batch b(p);
    if (p.check)
        return run_check(b);
    return p.reading == BatchPlan::Reading::One ? run_one_reading(b) : run_two_readings(b);
}

} // namespace talven_cli
