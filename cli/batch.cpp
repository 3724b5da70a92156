// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// batch: codes for every row of a CSV or JSON Lines file. Every row is checked
// before anything is written; the output carries the input's columns and the
// code, and optionally one QR image per row.
#include "batch.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "batch_check.h"
#include "batch_emit.h"
#include "row_reader.h"
#include "row_request.h"
#include "row_writer.h"
#include "request.h"
#include "errors.h"
#include "dialect.h"
#include "io.h"
#include "platform.h"
#include "qr_render.h"
#include "wipe.h"
#ifdef TALVEN_HAVE_SHEET
#include "sheet.h"
#endif

namespace talven_cli {

namespace {

// The extensions a batch writes, by format.
const char *const kWrittenExtensions = ".csv, .tsv, .txt, .jsonl and .ndjson";

bool format_of_extension(const std::string &ext, Format &f)
{
    if (ext == "csv" || ext == "tsv" || ext == "txt") {
        f = Format::Csv;
        return true;
    }
    if (ext == "jsonl" || ext == "ndjson") {
        f = Format::Jsonl;
        return true;
    }
    return false;
}

// A file name whose extension names a format the batch does not write.
void check_written_name(const std::string &option, const std::string &path)
{
    const std::string ext = extension_of(path);
    Format f;
    if (path != "-" && !ext.empty() && !format_of_extension(ext, f))
        throw UsageError{option + ": talven batch writes " + kWrittenExtensions + " files, not ." + ext +
                         (ext == "xlsx" || ext == "xls" || ext == "ods"
                              ? "; write CSV and open or import it in the spreadsheet"
                              : "")};
}

// One line at the end of every batch.
struct Summary {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    size_t rows = 0, codes = 0, images = 0, labels = 0, rejected = 0;
    bool images_on = false, sheet_on = false;

    void print() const
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string written;
        if (images_on && sheet_on)
            written = std::to_string(images) + " images and " + std::to_string(labels) + " labels written";
        else if (sheet_on)
            written = std::to_string(labels) + " labels written";
        else
            written = std::to_string(images) + " images written";
        std::fprintf(stderr, "talven batch: %zu rows read, %zu codes made, %s, %zu rows rejected, %.2f s\n", rows,
                     codes, written.c_str(), rejected, seconds);
    }
};

// The rejects file: rows as the input has them, with "line" and "reason".
// Rows are written unchanged, new_key cells included, so the file is made
// readable by its owner only.
class RejectsFile : public RejectsOut {
public:
    RejectsFile(const std::string &path, Format format, const std::vector<std::string> &columns)
        : file_(path, "--rejects", Secrecy::Secret), writer_(format, columns, Dialect{}, {"line", "reason"})
    {
    }
    void header(Dialect dialect)
    {
        writer_.set_dialect(dialect);
        writer_.header(file_.sink());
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

Format format_option(const std::string &option, const std::string &value)
{
    if (value == "csv")
        return Format::Csv;
    if (value == "jsonl")
        return Format::Jsonl;
    throw UsageError{option + ": expected csv or jsonl, got " + shown(value)};
}

// ---- progress ---------------------------------------------------------------

class Progress {
public:
    explicit Progress(size_t total) : total_(total), on_(platform::is_terminal(2)), start_(now()) {}
    void set_total(size_t total) { total_ = total; }
    void update(size_t done)
    {
        if (!on_ || (done & 63) != 0)
            return;
        const double t = seconds();
        if (t < 1.0 || t - last_ < 0.25)
            return;
        last_ = t;
        const double rate = static_cast<double>(done) / t;
        if (total_ == 0) { // the first reading of a stream: no total yet
            std::fprintf(stderr, "\rtalven batch: %zu rows, %.0f rows/s   ", done, rate);
        } else {
            const double left = rate > 0 && total_ > done ? static_cast<double>(total_ - done) / rate : 0;
            std::fprintf(stderr, "\rtalven batch: %zu of %zu rows, %.0f rows/s, %.0f s left   ", done, total_,
                         rate, left);
        }
        shown_ = true;
    }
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
    double last_ = 0;
    bool shown_ = false;
};


const char *const kBatchFooter =
    "Every row has a kind (id4, id7, light, setkey, setdefaultkey or access) and the\n"
    "columns its kind needs: id; mode, level, value (mode 3); new_key (32 hex digits);\n"
    "ident, datetime1, datetime2, time1, time2, value1-value4 (optional). Other columns\n"
    "are carried through; header names match ignoring case and blanks. Every row is\n"
    "checked before anything is written. CSV may be separated by commas, semicolons or\n"
    "tabs; the output keeps the input's delimiter, byte order mark and line ends.\n";

// Reads every row into the checker; with an emitter, also writes each good row
// at once (one reading).
struct CheckRows : RowVisitor {
    RowChecker &checker;
    RowEmitter *emitter = nullptr;
    const BatchOptions &o;
    const std::string &source;
    const std::vector<std::string> &columns;
    Format out_format;
    Progress &progress;
    std::function<void()> on_header; // once the CSV header (and dialect) is read
    Request request{};
    size_t index = 0; // rows and bad lines so far

    CheckRows(RowChecker &c, const BatchOptions &opts, const std::string &src, const std::vector<std::string> &cols,
              Format f, Progress &p)
        : checker(c), o(opts), source(src), columns(cols), out_format(f), progress(p)
    {
    }
    ~CheckRows() override { wipe(request); }
    void header(const std::vector<std::string> &) override
    {
        check_columns(columns, source, o.name_column, out_format);
        if (on_header)
            on_header();
        if (emitter != nullptr) // the header goes before the first row
            emitter->header();
    }
    void bad_line(uint32_t line, const std::string &why) override
    {
        checker.bad_line(line, why);
        ++index;
    }
    void bad_row(const Row &row, const std::string &why) override
    {
        checker.bad_row(row, why);
        ++index;
    }
    void bad_text(uint32_t line, const std::string &why, std::string_view text) override
    {
        checker.bad_text(line, why, text);
        ++index;
    }
    void row(const Row &row) override
    {
        const size_t i = index++;
        if (checker.check(row, request) && emitter != nullptr && (o.keep_going || checker.bad() == 0)) {
            progress.update(i);
            emitter->emit(row, request, i, checker.name_column());
        }
        wipe(request.new_key);
    }
};

// Reads the rows again and writes the good ones (two readings).
struct EmitRows : RowVisitor {
    RowChecker &checker;
    RowEmitter &emitter;
    const BatchOptions &o;
    Progress &progress;
    Request request{};
    std::string column, reason;
    size_t index = 0;

    EmitRows(RowChecker &c, RowEmitter &e, const BatchOptions &opts, Progress &p)
        : checker(c), emitter(e), o(opts), progress(p)
    {
    }
    ~EmitRows() override { wipe(request); }
    void bad_line(uint32_t, const std::string &) override { ++index; }
    void row(const Row &row) override
    {
        const size_t i = index++;
        if (checker.good(i) && row_request(row, checker.map(), o.raw, request, column, reason, o.new_key_into.has_value())) {
            progress.update(i);
            emitter.emit(row, request, i, checker.name_column());
        }
        wipe(request.new_key);
    }
};

} // namespace

void setup(CLI::App &app, BatchOptions &o)
{
    app.add_option("INPUT", o.input, "CSV with a header row, or JSON Lines ('-': standard input)")
        ->required()
        ->type_name("");
    setup(app, o.key);
    app.add_option("-o,--output", o.output, "where the rows with their codes go (default: standard output)")
        ->type_name("FILE");
    app.add_option("--input-format", o.input_format, "csv or jsonl (default: from INPUT's extension)")
        ->type_name("FORMAT");
    app.add_option("--output-format", o.output_format,
                   "csv or jsonl (default: from --output's extension, else the input's format)")
        ->type_name("FORMAT");
    app.add_flag("--keep-going", o.keep_going, "write the good rows, report the bad ones and exit 1");
    app.add_flag("--raw", o.raw, "hand the date-time and time texts to the library unchecked");
    app.add_option("--images", o.images, "also write one QR image per row into DIR")->type_name("DIR");
    app.add_option("--format", o.format, "the images' format: png (default) or svg")->type_name("FORMAT");
    app.add_option("--name-column", o.name_column, "the column that names each image (default: the row number)")
        ->type_name("COLUMN");
    app.add_option("--new-key-into", o.new_key_into,
                   "with --key pkcs11:...: setkey rows draw their new keys into this token (pkcs11:...), "
                   "each an object named by the row's new_key cell; the output carries only fingerprints")
        ->type_name("URI");
    app.add_option("--pkcs11-chunk", o.pkcs11_chunk,
                   "with --key pkcs11:...: rows sealed per round of token calls where the token offers "
                   "CKM_AES_ECB (default 256; 0: one call per code)")
        ->type_name("ROWS");
    app.add_flag("--clear-keys", o.clear_keys,
                 "write new_key cells as they were read (the output is then made mode 0600); by default "
                 "they are written as the key's fingerprint, sha256:XXXXXXXX");
    app.add_option("--max-cell", o.max_cell,
                   "the longest line, cell or row read, in bytes, with an optional K, M or G (default 1M); "
                   "a longer one is a bad row")
        ->type_name("SIZE");
    app.add_flag("--csv-formula-guard", o.csv_formula_guard,
                 "prefix ' to carried CSV cells that begin with =, +, -, @, a tab or a CR, so that a "
                 "spreadsheet shows them as text");
    app.add_option("--module-px", o.module_px, "the images' pixels per module, 1 to 64 (default 8)")->type_name("N");
    app.add_option("--quiet-zone", o.quiet_zone, "the images' light border in modules, 0 to 32 (default 4)")
        ->type_name("N");
    app.add_option("--sheet", o.sheet, "also lay the codes out as printable labels in FILE.pdf")->type_name("FILE");
    app.add_option("--page", o.page, "the sheet's paper: a4 (default) or letter")->type_name("SIZE");
    app.add_option("--grid", o.grid, "labels per page across and down (default 4x6)")->type_name("COLSxROWS");
    app.add_option("--label", o.label, "instead of --grid: the label's size in millimetres")->type_name("WxH");
    app.add_option("--margin", o.margin, "the page's margins in millimetres (default 10)")->type_name("MM");
    app.add_option("--gap", o.gap, "the space between labels in millimetres (default 2)")->type_name("MM");
    app.add_option("--caption", o.caption, "the column printed under each code (default: the row's line)")
        ->type_name("COLUMN");
    app.add_option("--font", o.font, "a TrueType font to embed for captions (default: Helvetica, Western "
                                     "European text)")
        ->type_name("FILE.ttf");
    app.add_flag("--cut-marks", o.cut_marks, "draw cut marks in the margins");
    app.add_option("--delimiter", o.delimiter, "the input's delimiter: comma, semicolon or tab (default: from the "
                                               "header line)")
        ->type_name("D");
    app.add_option("--output-dialect", o.output_dialect,
                   "CSV output: comma|semicolon|tab, lf|crlf, bom|no-bom (default: as the input)")
        ->type_name("LIST");
    app.add_option("--rejects", o.rejects, "write the bad rows, as read, with their line and reason into FILE "
                                           "(mode 0600: rows may hold keys)")
        ->type_name("FILE");
    app.footer(std::string(kBatchFooter) + app.get_parent()->get_footer());
}

namespace {

// --max-cell: bytes, with an optional K, M or G (powers of 1024).
size_t max_cell(const std::optional<std::string> &text)
{
    if (!text)
        return LineReader::kDefaultLimit;
    std::string_view t = *text;
    uint64_t unit = 1;
    if (!t.empty()) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
        unit = u == 'K' ? 1ull << 10 : u == 'M' ? 1ull << 20 : u == 'G' ? 1ull << 30 : 1;
        if (unit != 1)
            t.remove_suffix(1);
    }
    constexpr uint64_t kMost = uint64_t{1} << 32; // a row's text is indexed by 32 bits
    uint64_t v = 0;
    if (!parse_number(t, kMost, v) || v == 0 || v > kMost / unit)
        throw UsageError{"--max-cell: expected a size from 1 to 4G (bytes, or with K, M or G), got " + shown(*text)};
    return static_cast<size_t>(std::min<uint64_t>(v * unit, kMost - 1));
}

// The input, open; closed when it dies (standard input stays open).
struct Input {
    platform::File file;
    int fd;
    explicit Input(const std::string &path)
        : file(path == "-" ? platform::File() : platform::open_read(path)), fd(path == "-" ? 0 : file.fd())
    {
        if (fd < 0)
            throw UsageError{"INPUT: cannot open '" + path + "': " + std::strerror(errno)};
    }
};

} // namespace

int run(const BatchOptions &o)
{
    Summary summary;
    const std::string &input = o.input;
    Format in_format;
    if (o.input_format)
        in_format = format_option("--input-format", *o.input_format);
    else if (!format_of_extension(extension_of(input), in_format))
        throw UsageError{"--input-format: cannot tell the format of " +
                         (input == "-" ? std::string("standard input") : "'" + input + "'") +
                         " from its name; expected csv or jsonl"};
    if (o.output)
        check_written_name("--output", *o.output);
    Format out_format = in_format;
    if (o.output_format)
        out_format = format_option("--output-format", *o.output_format);
    else if (o.output && *o.output != "-")
        format_of_extension(extension_of(*o.output), out_format);
    const bool images = o.images.has_value();
    if (!images && o.format)
        throw UsageError{"--format: sets the format of --images DIR; give --images too"};
    if (!images && o.name_column)
        throw UsageError{"--name-column: names the images of --images DIR; give --images too"};
    if (!images && (o.module_px || o.quiet_zone))
        throw UsageError{std::string(o.module_px ? "--module-px" : "--quiet-zone") +
                         ": sets the look of --images DIR; give --images too"};
    const std::string image_format = o.format.value_or("png");
    if (image_format != "png" && image_format != "svg")
        throw UsageError{"--format: expected png or svg, got " + shown(image_format)};
    if (images && o.images->empty())
        throw UsageError{"--images: expected a directory, got ''"};
    EmitLook look;
    look.image = image_look(o.module_px, o.quiet_zone);
    const bool sheet_wanted = o.sheet.has_value();
    {
        const std::pair<const char *, bool> layout[] = {
            {"--page", o.page.has_value()},   {"--grid", o.grid.has_value()},
            {"--label", o.label.has_value()}, {"--margin", o.margin.has_value()},
            {"--gap", o.gap.has_value()},     {"--caption", o.caption.has_value()},
            {"--font", o.font.has_value()},   {"--cut-marks", o.cut_marks}};
        for (const auto &[option, given] : layout)
            if (!sheet_wanted && given)
                throw UsageError{std::string(option) + ": lays out the labels of --sheet FILE.pdf; give --sheet too"};
    }
    if (sheet_wanted && *o.sheet != "-" && extension_of(*o.sheet) != "pdf")
        throw UsageError{"--sheet: writes a PDF; name it FILE.pdf, got " + shown(*o.sheet)};
    if (o.rejects) {
        const std::string ext = extension_of(*o.rejects);
        Format f;
        if (*o.rejects != "-" && !ext.empty() && (!format_of_extension(ext, f) || f != in_format))
            throw UsageError{"--rejects: holds rows as the input has them: name it " +
                             std::string(in_format == Format::Csv ? ".csv, .tsv or .txt" : ".jsonl or .ndjson") +
                             ", got " + shown(*o.rejects)};
    }
    {
        const int on_stdout = int{o.output.value_or("-") == "-"} + int{sheet_wanted && *o.sheet == "-"} +
                              int{o.rejects && *o.rejects == "-"};
        if (on_stdout > 1)
            throw UsageError{"--output, --sheet and --rejects: only one of them can go to standard output"};
    }
    std::optional<char> delimiter;
    if (o.delimiter) {
        if (in_format != Format::Csv)
            throw UsageError{"--delimiter: separates the cells of CSV input"};
        delimiter = parse_delimiter("--delimiter", *o.delimiter);
    }
    if (o.output_dialect && out_format != Format::Csv)
        throw UsageError{"--output-dialect: sets the delimiter, line ends and byte order mark of CSV output; "
                         "the output is JSON Lines"};
    if (o.output_dialect) // checked now, applied once the input's dialect is known
        (void)parse_output_dialect("--output-dialect", *o.output_dialect, Dialect{});
#ifdef TALVEN_HAVE_SHEET
    std::unique_ptr<Sheet> sheet;
    if (sheet_wanted) {
        SheetOptions so;
        so.page = o.page.value_or(so.page);
        so.grid = o.grid;
        so.label = o.label;
        auto millimetres = [](const char *option, const std::string &text, double &out) {
            char *end = nullptr;
            out = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !(out >= 0 && out < 100))
                throw UsageError{std::string(option) + ": expected millimetres from 0 to 100, got " + shown(text)};
        };
        if (o.margin)
            millimetres("--margin", *o.margin, so.margin_mm);
        if (o.gap)
            millimetres("--gap", *o.gap, so.gap_mm);
        so.cut_marks = o.cut_marks;
        so.font_file = o.font.value_or("");
        sheet = std::make_unique<Sheet>(so);
    }
#else
    if (sheet_wanted)
        throw UsageError{"--sheet: this build of talven has no PDF sheets (built without libharu, libhpdf-dev)"};
#endif
    if (input == "-" && o.key.key_file == "-")
        throw UsageError{"--key-file and INPUT: only one of them can read standard input"};
    if (o.csv_formula_guard && out_format != Format::Csv)
        throw UsageError{"--csv-formula-guard: guards CSV output; this output is JSON Lines"};
    const size_t limit = max_cell(o.max_cell);

    if (o.new_key_into && !token_key(o.key))
        throw UsageError{"--new-key-into: the current key must be in a token too (--key pkcs11:...)"};
    if (o.new_key_into && !is_token_uri(*o.new_key_into))
        throw UsageError{"--new-key-into: expected a PKCS#11 URI (pkcs11:...)"};
    const std::unique_ptr<Sealer> sealer = context_sealer(o.key, token_key(o.key) ? o.pkcs11_chunk : 0);
    const std::string source = input == "-" ? "<stdin>" : input;
    const Input in(input);
    const std::string output = o.output.value_or("-");
    // Nothing may be written before every row is checked. A temporary output
    // file shows nothing until it is committed, so without images the input
    // is read once, checking and writing together (CSV output needs its header
    // first: known at the start only for CSV input). Otherwise a first reading
    // checks and a second one writes; an input that cannot be read again (a
    // pipe) is copied to a nameless temporary file as it is first read.
    const bool one_reading = !images && OutputFile::goes_through_temporary(output) &&
                             (in_format == Format::Csv || out_format == Format::Jsonl);
    platform::File copy_file;
    if (!one_reading && !platform::rewind(in.fd)) {
        copy_file = platform::anonymous_file();
        if (!copy_file)
            throw Failure{std::string("cannot make a temporary copy of the input: ") + std::strerror(errno)};
    }
    const int copy = copy_file.fd();
    Dialect in_dialect;
    auto read = [&](int fd, int copy_to, std::vector<std::string> &columns, RowVisitor &visitor) {
        LineReader lines(fd, "INPUT", limit, copy_to);
        if (in_format == Format::Csv)
            read_csv(lines, source, columns, visitor, delimiter, &in_dialect);
        else
            read_jsonl(lines, source, columns, visitor);
    };
    // The output keeps the input's dialect unless told otherwise; an output
    // named .tsv is tab-separated.
    auto output_dialect = [&] {
        const bool tsv = o.output && extension_of(*o.output) == "tsv";
        Dialect d = in_format == Format::Csv && !tsv ? in_dialect : Dialect{tsv ? '\t' : ',', false, false};
        if (o.output_dialect)
            d = parse_output_dialect("--output-dialect", *o.output_dialect, d);
        return d;
    };

    // An images directory that exists must be the user's own and closed to
    // others: nobody else may plant names in it.
    std::unique_ptr<platform::Directory> dir;
    if (images && platform::look(*o.images).exists) {
        dir = std::make_unique<platform::Directory>(*o.images, "--images");
        const platform::Entry self = dir->self();
        if (!self.owned || self.shared_write)
            throw UsageError{"--images: '" + *o.images + "' must be your own directory, not writable by group "
                             "or others"};
    }

    std::vector<std::string> columns;
    Progress progress(0);
    RowChecker checker(source, columns, out_format, o.raw, o.name_column);
    checker.on_report([](const Report &r) { std::fprintf(stderr, "%s\n", r.message.c_str()); });
    checker.set_image_directory(dir.get(), "." + image_format);
    checker.set_new_key_names(o.new_key_into.has_value());
    std::unique_ptr<OutputFile> out;
    std::unique_ptr<RowEmitter> emitter;
    const Secrecy secrecy = o.clear_keys ? Secrecy::Secret : Secrecy::Public;
#ifdef TALVEN_HAVE_SHEET
    int caption_column = -1;
    auto caption = [&](const Row &row) {
        return caption_column < 0 ? std::to_string(row.line)
                                  : std::string(row.text_of(static_cast<size_t>(caption_column)));
    };
    if (sheet) {
        checker.set_extra_check([&](const Row &row) {
            if (o.caption) // JSON Lines columns grow row by row
                caption_column = column_of(columns, *o.caption);
            const std::string fault = sheet->caption_fault(caption(row));
            return fault.empty() ? fault : o.caption.value_or("caption") + ": " + fault;
        });
        look.label = [&](const Row &row, std::string_view code) {
            sheet->add(code, caption(row));
            ++summary.labels;
        };
    }
#endif
    std::unique_ptr<RejectsFile> rejects;
    if (o.rejects) {
        rejects = std::make_unique<RejectsFile>(*o.rejects, in_format, columns);
        checker.set_rejects(rejects.get());
    }
    auto make_emitter = [&](const platform::Directory *image_dir) {
        look.dialect = output_dialect();
        emitter = std::make_unique<RowEmitter>(source, columns, *sealer, out_format, out->sink(), image_dir,
                                               image_format, look);
        emitter->set_clear_keys(o.clear_keys);
        emitter->set_formula_guard(o.csv_formula_guard);
        if (o.new_key_into)
            emitter->set_rotation(*o.new_key_into, token_options(o.key));
    };
    {
        CheckRows check(checker, o, source, columns, out_format, progress);
        check.on_header = [&] {
            if (o.caption && column_of(columns, *o.caption) < 0)
                throw UsageError{"--caption: " + source + " has no column " + shown(*o.caption)};
            if (rejects)
                rejects->header(in_dialect);
            if (emitter)
                emitter->set_dialect(output_dialect());
        };
        if (one_reading) {
            out = std::make_unique<OutputFile>(output, "--output", secrecy);
            make_emitter(nullptr);
            check.emitter = emitter.get();
        }
        read(in.fd, copy, columns, check);
        if (emitter != nullptr && (o.keep_going || checker.bad() == 0))
            emitter->finish();
    }
    check_columns(columns, source, o.name_column, out_format);
    if (o.caption && column_of(columns, *o.caption) < 0)
        throw UsageError{"--caption: " + source + " has no column " + shown(*o.caption)};
    if (rejects)
        rejects->commit();
    summary.images_on = images;
    summary.sheet_on = sheet_wanted;
    summary.rows = checker.rows();
    summary.rejected = checker.bad();

    const size_t bad = checker.bad();
    const size_t total = checker.rows();
    if (bad != 0 && !o.keep_going) {
        std::fprintf(stderr,
                     "talven batch: %zu of %zu rows are bad; nothing written (--keep-going writes the good ones)\n",
                     bad, total);
        summary.labels = 0;
        summary.print();
        return kExitUsage;
    }
    if (!one_reading) {
        if (images && !dir)
            dir = std::make_unique<platform::Directory>(*o.images, "--images", true);
        out = std::make_unique<OutputFile>(output, "--output", secrecy);
        make_emitter(dir.get());
        emitter->header();
        progress.set_total(total);
        EmitRows emit(checker, *emitter, o, progress);
        const int again = copy >= 0 ? copy : in.fd;
        if (!platform::rewind(again))
            throw Failure{std::string("cannot read the input again: ") + std::strerror(errno)};
        read(again, -1, columns, emit);
        emitter->finish();
        emitter->commit_images();
    }
    summary.codes = emitter->codes();
    summary.images = emitter->images();
    emitter.reset();
#ifdef TALVEN_HAVE_SHEET
    if (sheet) {
        OutputFile pdf(*o.sheet, "--sheet");
        sheet->save(pdf.sink());
        pdf.commit();
    }
#endif
    out->commit();
    if (bad != 0)
        std::fprintf(stderr, "talven batch: %zu of %zu rows are bad and were left out\n", bad, total);
    summary.print();
    return bad != 0 ? kExitFailed : kExitOk;
}

} // namespace talven_cli
