// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// batch: codes for every row of a CSV or JSON Lines file. Every row is checked
// before anything is written; the output carries the input's columns and the
// code, and optionally one QR image per row.
#include <sys/stat.h>
#include <unistd.h>

#include <csv.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "batch_reader.h"
#include "checks.h"
#include "commands.h"
#include "common.h"
#include "dialect.h"
#include "io.h"
#include "qr_render.h"
#ifdef TALVEN_HAVE_SHEET
#include "sheet.h"
#endif

namespace talven_cli {

namespace {

enum class Format { Csv, Jsonl };

Format format_option(const std::string &option, const std::string &value)
{
    if (value == "csv")
        return Format::Csv;
    if (value == "jsonl")
        return Format::Jsonl;
    throw UsageError{option + ": expected csv or jsonl, got " + shown(value)};
}

// ---- output rows ------------------------------------------------------------

// CSV cells through libcsv's writer. It always quotes, so a cell is handed to
// it only when RFC 4180 requires quotes (the delimiter, a quote or a line
// break); any other cell is written as it is. The buffer is reused from cell
// to cell.
class CsvWriter {
public:
    explicit CsvWriter(char delimiter = ',') : specials_{delimiter, '"', '\r', '\n'} {}
    void cell(Sink &out, std::string_view s)
    {
        if (s.find_first_of(std::string_view(specials_, sizeof specials_)) == std::string_view::npos) {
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
    char specials_[4];
};

using Json = nlohmann::ordered_json;

// Whether the JSON serializer can write `s` as a string: it refuses text that
// is not valid UTF-8.
bool json_can_write(std::string_view s)
{
    try {
        (void)Json(s).dump();
        return true;
    } catch (const Json::type_error &) {
        return false;
    }
}

// A value of a column the batch adds after the input's columns.
struct Added {
    std::string_view text;
    bool number = false; // JSON Lines: a number rather than a string
};

// Rows as the input's columns followed by added columns ("code"; "line" and
// "reason" in a rejects file): CSV in a dialect, or JSON Lines.
class RowWriter {
public:
    RowWriter(Format format, const std::vector<std::string> &columns, Dialect dialect,
              std::vector<std::string> added)
        : format_(format), columns_(columns), dialect_(dialect), added_(std::move(added)), csv_(dialect.delimiter)
    {
    }

    void header(Sink &out)
    {
        if (format_ != Format::Csv)
            return;
        if (dialect_.bom)
            out.write("\xEF\xBB\xBF", 3);
        for (size_t c = 0; c < columns_.size(); ++c) {
            if (c != 0)
                out.put(dialect_.delimiter);
            csv_.cell(out, columns_[c]);
        }
        for (size_t a = 0; a < added_.size(); ++a) {
            if (a != 0 || !columns_.empty())
                out.put(dialect_.delimiter);
            csv_.cell(out, added_[a]);
        }
        out.write(dialect_.line_end());
    }

    // JSON Lines: the row's values in column order, strings as strings and
    // numbers and other JSON values as they were read. CSV: every cell the row
    // has when `every_cell`, else one per column.
    void row(Sink &out, const Row &row, std::initializer_list<Added> added, bool every_cell = false)
    {
        if (format_ == Format::Csv) {
            const size_t cells = every_cell ? std::max(columns_.size(), row.cells->size()) : columns_.size();
            for (size_t c = 0; c < cells; ++c) {
                if (c != 0)
                    out.put(dialect_.delimiter);
                csv_.cell(out, row.text_of(c));
            }
            bool first = cells == 0;
            for (const Added &a : added) {
                if (!first)
                    out.put(dialect_.delimiter);
                first = false;
                csv_.cell(out, a.text);
            }
            out.write(dialect_.line_end());
            return;
        }
        object_.clear(); // keeps its room for the next row
        for (size_t c = 0; c < columns_.size(); ++c) {
            const Cell cell = row.cell(c);
            if (cell.type == CellType::Absent)
                continue;
            const std::string_view text = row.text_of(cell);
            object_.emplace(columns_[c], cell.type == CellType::String ? Json(text) : Json::parse(text));
        }
        add(added);
        write_object(out);
    }

    // JSON Lines: a line that was no row, as the added values and its text.
    void text(Sink &out, std::string_view text, std::initializer_list<Added> added)
    {
        object_.clear();
        add(added);
        object_.emplace("text", Json(text));
        write_object(out);
    }

private:
    void add(std::initializer_list<Added> added)
    {
        size_t i = 0;
        for (const Added &a : added) {
            const std::string &name = added_[i++];
            object_.erase(name);
            object_.emplace(name, a.number ? Json::parse(a.text) : Json(a.text));
        }
    }
    void write_object(Sink &out)
    {
        // Text that is not UTF-8 (a rejected line's) is written with
        // replacement characters.
        out.write(object_.dump(-1, ' ', false, Json::error_handler_t::replace));
        out.put('\n');
    }

    Format format_;
    const std::vector<std::string> &columns_;
    Dialect dialect_;
    std::vector<std::string> added_;
    CsvWriter csv_;
    Json object_ = Json::object();
};

// ---- image names ------------------------------------------------------------

std::string name_fault(std::string_view name)
{
    if (name.empty())
        return "empty; an image needs a name";
    if (name == "." || name == "..")
        return shown(name) + " cannot name a file";
    if (name.size() > 200)
        return "longer than 200 characters";
    for (char c : name)
        if (c == '/' || c == '\0')
            return shown(name) + " cannot name a file: it holds '/' or NUL";
    return {};
}

// ---- progress ---------------------------------------------------------------

class Progress {
public:
    explicit Progress(size_t total) : total_(total), on_(isatty(STDERR_FILENO) == 1), start_(now()) {}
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
        const double left = rate > 0 && total_ > done ? static_cast<double>(total_ - done) / rate : 0;
        std::fprintf(stderr, "\rtalven batch: %zu of %zu rows, %.0f rows/s, %.0f s left   ", done, total_, rate,
                     left);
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

struct Report {
    uint32_t line;
    std::string message;
};

// The columns every batch needs, and the one it must not have; for JSON Lines
// output, names the serializer can write.
void check_columns(const std::vector<std::string> &columns, const std::string &source, const Args &a,
                   Format out_format)
{
    if (column_of(columns, "kind") < 0) {
        std::string hint;
        if (columns.size() == 1 && columns[0].find_first_of(";\t,") != std::string::npos)
            hint = "; the header is one column: give --delimiter if the file's delimiter is not " +
                   std::string(columns[0].find(';') != std::string::npos ? "';'" : "','");
        throw UsageError{source + ":1: no 'kind' column (kind: " + kKindList + ")" + hint};
    }
    for (const char *name : {"kind", "code"}) {
        const std::string twice = same_column_twice(columns, name);
        if (!twice.empty())
            throw UsageError{source + ":1: " + twice};
    }
    for (const char *name : kFieldNames) {
        const std::string twice = same_column_twice(columns, name);
        if (!twice.empty())
            throw UsageError{source + ":1: " + twice};
    }
    if (column_of(columns, "code") >= 0)
        throw UsageError{source + ": the input already has a 'code' column; the output adds it"};
    if (a.given("--name-column") && column_of(columns, a.name_column) < 0)
        throw UsageError{"--name-column: " + source + " has no column " + shown(a.name_column)};
    if (a.given("--caption") && column_of(columns, a.caption) < 0)
        throw UsageError{"--caption: " + source + " has no column " + shown(a.caption)};
    if (out_format == Format::Jsonl)
        for (size_t c = 0; c < columns.size(); ++c)
            if (!json_can_write(columns[c]))
                throw UsageError{source + ":1: the name of column " + std::to_string(c + 1) +
                                 ": not valid UTF-8"};
}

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

} // namespace

int run_batch(Args &a)
{
    Summary summary;
    const std::string &input = a.positional;
    Format in_format;
    if (!a.input_format.empty())
        in_format = format_option("--input-format", a.input_format);
    else if (!format_of_extension(extension_of(input), in_format))
        throw UsageError{"--input-format: cannot tell the format of " +
                         (input == "-" ? std::string("standard input") : "'" + input + "'") +
                         " from its name; expected csv or jsonl"};
    if (a.given("--output"))
        check_written_name("--output", a.output);
    Format out_format = in_format;
    if (!a.output_format.empty())
        out_format = format_option("--output-format", a.output_format);
    else if (!a.output.empty() && a.output != "-")
        format_of_extension(extension_of(a.output), out_format);
    const bool images = a.given("--images");
    if (!images && a.given("--format"))
        throw UsageError{"--format: sets the format of --images DIR; give --images too"};
    if (!images && a.given("--name-column"))
        throw UsageError{"--name-column: names the images of --images DIR; give --images too"};
    for (const char *option : {"--module-px", "--quiet-zone"})
        if (!images && a.given(option))
            throw UsageError{std::string(option) + ": sets the look of --images DIR; give --images too"};
    const std::string image_format = a.format.empty() ? "png" : a.format;
    if (image_format != "png" && image_format != "svg")
        throw UsageError{"--format: expected png or svg, got " + shown(image_format)};
    if (images && a.images.empty())
        throw UsageError{"--images: expected a directory, got ''"};
    ImageLook look;
    uint64_t number = 0;
    if (a.given("--module-px")) {
        if (!parse_number(a.module_px, ImageLook::kMaxModulePx, number) || number == 0)
            throw UsageError{"--module-px: expected a number from 1 to " + std::to_string(ImageLook::kMaxModulePx) +
                             ", got " + shown(a.module_px)};
        look.module_px = static_cast<int>(number);
    }
    if (a.given("--quiet-zone")) {
        if (!parse_number(a.quiet_zone, ImageLook::kMaxQuiet, number))
            throw UsageError{"--quiet-zone: expected a number from 0 to " + std::to_string(ImageLook::kMaxQuiet) +
                             " (modules; 4 is what readers are promised), got " + shown(a.quiet_zone)};
        look.quiet = static_cast<int>(number);
    }
    const bool sheet_wanted = a.given("--sheet");
    for (const char *option : {"--page", "--grid", "--label", "--margin", "--gap", "--caption", "--font", "--cut-marks"})
        if (!sheet_wanted && a.given(option))
            throw UsageError{std::string(option) + ": lays out the labels of --sheet FILE.pdf; give --sheet too"};
    if (sheet_wanted) {
        const std::string ext = extension_of(a.sheet);
        if (a.sheet != "-" && ext != "pdf")
            throw UsageError{"--sheet: writes a PDF; name it FILE.pdf, got " + shown(a.sheet)};
    }
    if (a.given("--rejects")) {
        const std::string ext = extension_of(a.rejects);
        Format f;
        if (a.rejects != "-" && !ext.empty() && (!format_of_extension(ext, f) || f != in_format))
            throw UsageError{"--rejects: holds rows as the input has them: name it " +
                             std::string(in_format == Format::Csv ? ".csv, .tsv or .txt" : ".jsonl or .ndjson") +
                             ", got " + shown(a.rejects)};
    }
    {
        const bool output_is_stdout = a.output.empty() || a.output == "-";
        const int on_stdout = int{output_is_stdout} + int{sheet_wanted && a.sheet == "-"} +
                              int{a.given("--rejects") && a.rejects == "-"};
        if (on_stdout > 1)
            throw UsageError{"--output, --sheet and --rejects: only one of them can go to standard output"};
    }
    if (input == "-" && a.given("--key-file") && a.key_file == "-")
        throw UsageError{"--key-file and INPUT: only one of them can read standard input"};
    std::optional<char> delimiter;
    if (a.given("--delimiter")) {
        if (in_format != Format::Csv)
            throw UsageError{"--delimiter: separates the cells of CSV input"};
        delimiter = parse_delimiter("--delimiter", a.delimiter);
    }
    if (a.given("--output-dialect") && out_format != Format::Csv)
        throw UsageError{"--output-dialect: sets the delimiter, line ends and byte order mark of CSV output; "
                         "the output is JSON Lines"};

#ifdef TALVEN_HAVE_SHEET
    std::unique_ptr<Sheet> sheet;
    if (sheet_wanted) {
        SheetOptions so;
        if (a.given("--page"))
            so.page = a.page;
        if (a.given("--grid"))
            so.grid = a.grid;
        if (a.given("--label"))
            so.label = a.label;
        auto millimetres = [&](const char *option, const std::string &text, double &out) {
            char *end = nullptr;
            out = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !(out >= 0 && out < 100))
                throw UsageError{std::string(option) + ": expected millimetres from 0 to 100, got " + shown(text)};
        };
        if (a.given("--margin"))
            millimetres("--margin", a.margin, so.margin_mm);
        if (a.given("--gap"))
            millimetres("--gap", a.gap, so.gap_mm);
        so.cut_marks = a.cut_marks;
        so.font_file = a.font;
        sheet = std::make_unique<Sheet>(so);
    }
#else
    if (sheet_wanted)
        throw UsageError{"--sheet: this build of talven has no PDF sheets (built without libharu, libhpdf-dev)"};
#endif

    const Key key = context_key(a);
    const std::string source = input == "-" ? "<stdin>" : input;
    const std::string data = read_all(input, "INPUT");
    check_utf8(data, source);
    const Dialect in_dialect = in_format == Format::Csv ? detect_dialect(data, delimiter) : Dialect{};
    Dialect out_dialect = in_dialect;
    if (in_format != Format::Csv || extension_of(a.output) == "tsv")
        out_dialect = Dialect{extension_of(a.output) == "tsv" ? '\t' : ',', false, false};
    if (a.given("--output-dialect"))
        out_dialect = parse_output_dialect("--output-dialect", a.output_dialect, out_dialect);
    auto read = [&](std::vector<std::string> &columns, RowVisitor &visitor) {
        if (in_format == Format::Csv)
            read_csv(data, source, columns, visitor, in_dialect.delimiter);
        else
            read_jsonl(data, source, columns, visitor);
    };

    Context ctx(key);
    const std::string output = a.output.empty() ? "-" : a.output;
    // Nothing may be written before every row is checked. A temporary output
    // file shows nothing until it is committed, so without images the input
    // is read once, checking and writing together (CSV output needs its header
    // first: known at the start only for CSV input). Otherwise a first reading
    // checks and a second one writes. A sheet is kept in memory until the end.
    const bool one_reading = !images && OutputFile::goes_through_temporary(output) &&
                             (in_format == Format::Csv || out_format == Format::Jsonl);

    struct Pass : RowVisitor {
        const Args &a;
        const std::string &source;
        std::vector<std::string> &columns;
        bool checking = true, writing = false;
        // checking
        std::vector<Report> reports;
        std::vector<uint8_t> good;
        std::unordered_set<std::string> names;
        ColumnMap map{};
        size_t mapped = SIZE_MAX;
        int name_column = -1, caption_column = -1;
        const bool naming, images;
        Sink *rejects_sink = nullptr;
        RowWriter rejects;
        // writing
        const qr_ctx *ctx;
        Sink *sink = nullptr;
        Format format;
        RowWriter writer;
        std::string image_format;
        ImageLook look;
        Sheet *sheet = nullptr;
        Summary &summary;
        size_t index = 0; // rows and bad lines so far
        Progress progress;
        Request request;
        std::string column, reason;
        char text[QR_CODE_HEX_LEN];

        Pass(const Args &args, const std::string &src, std::vector<std::string> &cols, const qr_ctx *c, Format f,
             std::string image, size_t rows, Format in, Dialect in_dialect, Dialect out_dialect, Summary &sum)
            : a(args), source(src), columns(cols), naming(args.given("--name-column")),
              images(args.given("--images")), rejects(in, cols, in_dialect, {"line", "reason"}), ctx(c), format(f),
              writer(f, cols, out_dialect, {"code"}), image_format(std::move(image)), summary(sum), progress(rows)
        {
        }
        void remap()
        {
            if (mapped == columns.size())
                return;
            mapped = columns.size();
            map = map_columns(columns);
            if (naming)
                name_column = column_of(columns, a.name_column);
            if (a.given("--caption"))
                caption_column = column_of(columns, a.caption);
        }
        void report(uint32_t line, const std::string &message)
        {
            reports.push_back({line, source + ":" + std::to_string(line) + ": " + message});
        }
        void header(const std::vector<std::string> &) override
        {
            if (checking && rejects_sink != nullptr)
                rejects.header(*rejects_sink);
            if (checking && writing) { // one reading: the header before the first row
                check_columns(columns, source, a, format);
                writer.header(*sink);
            }
        }
        void rejected(uint32_t line, const std::string &why)
        {
            report(line, why);
            good.push_back(0);
            ++summary.rows;
            ++summary.rejected;
        }
        void bad_line(uint32_t line, const std::string &why) override
        {
            if (checking)
                rejected(line, why);
            ++index;
        }
        void bad_row(const Row &row, const std::string &why) override
        {
            if (checking && rejects_sink != nullptr)
                reject(row, why, true);
            bad_line(row.line, why);
        }
        void bad_text(uint32_t line, const std::string &why, std::string_view text_of_line) override
        {
            if (checking && rejects_sink != nullptr) {
                const std::string number = std::to_string(line);
                rejects.text(*rejects_sink, text_of_line, {{number, true}, {why}});
            }
            bad_line(line, why);
        }
        void reject(const Row &row, const std::string &why, bool every_cell = false)
        {
            const std::string number = std::to_string(row.line);
            rejects.row(*rejects_sink, row, {{number, true}, {why}}, every_cell);
        }
        std::string caption(const Row &row) const
        {
            return caption_column < 0 ? std::to_string(row.line)
                                      : std::string(row.text_of(static_cast<size_t>(caption_column)));
        }
        bool fault(const Row &row, const std::string &why)
        {
            report(row.line, why);
            if (rejects_sink != nullptr)
                reject(row, why);
            return false;
        }
        bool check(const Row &row)
        {
            remap();
            if (!row_request(row, map, a.raw, request, column, reason))
                return fault(row, column + ": " + reason);
            if (naming) {
                const std::string_view name =
                    name_column < 0 ? std::string_view() : row.text_of(static_cast<size_t>(name_column));
                std::string fault_text = name_fault(name);
                if (fault_text.empty() && !names.emplace(name).second)
                    fault_text = shown(name) + " names an earlier row's image too";
                if (!fault_text.empty())
                    return fault(row, a.name_column + ": " + fault_text);
            }
#ifdef TALVEN_HAVE_SHEET
            if (sheet != nullptr) {
                const std::string why = sheet->caption_fault(caption(row));
                if (!why.empty())
                    return fault(row, (caption_column < 0 ? std::string("caption") : a.caption) + ": " + why);
            }
#endif
            if (format == Format::Jsonl)
                for (size_t c = 0; c < columns.size(); ++c) {
                    const Cell cell = row.cell(c);
                    if (cell.type == CellType::String && !json_can_write(row.text_of(cell)))
                        return fault(row, columns[c] + ": not valid UTF-8");
                }
            return true;
        }
        void row(const Row &row) override
        {
            const size_t i = index++;
            bool ok;
            if (checking) {
                ok = check(row);
                good.push_back(ok ? 1 : 0);
                ++summary.rows;
                summary.rejected += ok ? 0 : 1;
            } else {
                ok = good[i] != 0 && row_request(row, map, a.raw, request, column, reason);
            }
            if (ok && writing && (a.keep_going || reports.empty())) {
                progress.update(i);
                write(row, i);
            }
            std::memset(request.new_key, 0, sizeof request.new_key);
        }
        void write(const Row &row, size_t i)
        {
            const int status = make_code(ctx, request, text);
            if (status != QR_OK)
                throw Failure{source + ":" + std::to_string(row.line) + ": the library failed (status " +
                              std::to_string(status) + ")"};
            const std::string_view code(text, sizeof text);
            writer.row(*sink, row, {{code}});
            ++summary.codes;
#ifdef TALVEN_HAVE_SHEET
            if (sheet != nullptr) {
                sheet->add(code, caption(row));
                ++summary.labels;
            }
#endif
            if (!images)
                return;
            const std::string name = name_column >= 0 ? std::string(row.text_of(static_cast<size_t>(name_column)))
                                                      : std::to_string(i + 1);
            OutputFile image(a.images + "/" + name + "." + image_format, "--images");
            image.sink().write(image_format == "png" ? qr_png(code, look) : qr_svg(code, look));
            image.commit();
            ++summary.images;
        }
    };

    std::vector<std::string> columns;
    size_t estimate = static_cast<size_t>(std::count(data.begin(), data.end(), '\n'));
    if (in_format == Format::Csv && estimate > 0)
        --estimate; // the header
    summary.images_on = images;
    summary.sheet_on = sheet_wanted;
    Pass pass(a, source, columns, ctx.get(), out_format, image_format, estimate, in_format, in_dialect, out_dialect,
              summary);
    pass.look = look;
#ifdef TALVEN_HAVE_SHEET
    pass.sheet = sheet.get();
#endif
    std::unique_ptr<OutputFile> rejects;
    if (a.given("--rejects")) {
        rejects = std::make_unique<OutputFile>(a.rejects, "--rejects");
        pass.rejects_sink = &rejects->sink();
    }
    std::unique_ptr<OutputFile> out;
    if (one_reading) {
        out = std::make_unique<OutputFile>(output, "--output");
        pass.sink = &out->sink();
        pass.writing = true;
    }
    read(columns, pass);
    check_columns(columns, source, a, out_format);
    if (rejects)
        rejects->commit();

    std::vector<Report> &reports = pass.reports;
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Report &x, const Report &y) { return x.line < y.line; });
    for (const Report &r : reports)
        std::fprintf(stderr, "%s\n", r.message.c_str());
    const size_t bad = reports.size();
    const size_t total = pass.good.size();
    if (bad != 0 && !a.keep_going) {
        std::fprintf(stderr,
                     "talven batch: %zu of %zu rows are bad; nothing written (--keep-going writes the good ones)\n",
                     bad, total);
        summary.codes = summary.images = summary.labels = 0;
        summary.print();
        return kExitUsage;
    }
    if (!one_reading) {
        if (images && mkdir(a.images.c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure{"--images: cannot create '" + a.images + "': " + std::strerror(errno)};
        out = std::make_unique<OutputFile>(output, "--output");
        pass.sink = &out->sink();
        pass.writer.header(*pass.sink);
        pass.checking = false;
        pass.writing = true;
        pass.progress.set_total(pass.good.size());
        pass.index = 0;
        pass.map = map_columns(columns);
        read(columns, pass);
    }
#ifdef TALVEN_HAVE_SHEET
    if (sheet) {
        OutputFile pdf(a.sheet, "--sheet");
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
