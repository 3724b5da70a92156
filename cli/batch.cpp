// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// batch: codes for every row of a CSV or JSON Lines file. Every row is checked
// before anything is written; the output carries the input's columns and the
// code, and optionally one QR image per row.
#include "batch.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "batch_check.h"
#include "batch_emit.h"
#include "batch_reader.h"
#include "checks.h"
#include "common.h"
#include "io.h"
#include "platform.h"
#include "wipe.h"

namespace talven_cli {

namespace {

bool ends_with(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool format_of_name(const std::string &path, Format &f)
{
    if (ends_with(path, ".csv") || ends_with(path, ".CSV")) {
        f = Format::Csv;
        return true;
    }
    if (ends_with(path, ".jsonl") || ends_with(path, ".JSONL")) {
        f = Format::Jsonl;
        return true;
    }
    return false;
}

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


const char *const kBatchFooter =
    "Every row has a kind (id4, id7, light, setkey, setdefaultkey or access) and the\n"
    "columns its kind needs: id; mode, level, value (mode 3); new_key (32 hex digits);\n"
    "ident, datetime1, datetime2, time1, time2, value1-value4 (optional). Other columns\n"
    "are carried through. Every row is checked before anything is written.\n";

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
        if (emitter != nullptr) { // the header goes before the first row
            check_columns(columns, source, o.name_column, out_format);
            emitter->header();
        }
    }
    void bad_line(uint32_t line, const std::string &why) override
    {
        checker.bad_line(line, why);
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
        if (checker.good(i) && row_request(row, checker.map(), o.raw, request, column, reason)) {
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
    app.add_option("--pkcs11-chunk", o.pkcs11_chunk,
                   "with --key pkcs11:...: rows sealed per round of token calls where the token offers "
                   "CKM_AES_ECB (default 256; 0: one call per code)")
        ->type_name("ROWS");
    app.footer(std::string(kBatchFooter) + app.get_parent()->get_footer());
}

int run(const BatchOptions &o)
{
    const std::string &input = o.input;
    Format in_format;
    if (o.input_format)
        in_format = format_option("--input-format", *o.input_format);
    else if (!format_of_name(input, in_format))
        throw UsageError{"--input-format: cannot tell the format of " +
                         (input == "-" ? std::string("standard input") : "'" + input + "'") +
                         " from its name; expected csv or jsonl"};
    Format out_format = in_format;
    if (o.output_format)
        out_format = format_option("--output-format", *o.output_format);
    else if (o.output && *o.output != "-")
        format_of_name(*o.output, out_format);
    const bool images = o.images.has_value();
    if (!images && o.format)
        throw UsageError{"--format: sets the format of --images DIR; give --images too"};
    if (!images && o.name_column)
        throw UsageError{"--name-column: names the images of --images DIR; give --images too"};
    const std::string image_format = o.format.value_or("png");
    if (image_format != "png" && image_format != "svg")
        throw UsageError{"--format: expected png or svg, got " + shown(image_format)};
    if (images && o.images->empty())
        throw UsageError{"--images: expected a directory, got ''"};
    if (input == "-" && o.key.key_file == "-")
        throw UsageError{"--key-file and INPUT: only one of them can read standard input"};

    const std::unique_ptr<Sealer> sealer = context_sealer(o.key, token_key(o.key) ? o.pkcs11_chunk : 0);
    const std::string source = input == "-" ? "<stdin>" : input;
    const std::string data = read_all(input, "INPUT");
    auto read = [&](std::vector<std::string> &columns, RowVisitor &visitor) {
        if (in_format == Format::Csv)
            read_csv(data, source, columns, visitor);
        else
            read_jsonl(data, source, columns, visitor);
    };

    const std::string output = o.output.value_or("-");
    // Nothing may be written before every row is checked. A temporary output
    // file shows nothing until it is committed, so without images the input
    // is read once, checking and writing together (CSV output needs its header
    // first: known at the start only for CSV input). Otherwise a first reading
    // checks and a second one writes.
    const bool one_reading = !images && OutputFile::goes_through_temporary(output) &&
                             (in_format == Format::Csv || out_format == Format::Jsonl);

    std::vector<std::string> columns;
    size_t estimate = static_cast<size_t>(std::count(data.begin(), data.end(), '\n'));
    if (in_format == Format::Csv && estimate > 0)
        --estimate; // the header
    Progress progress(estimate);
    RowChecker checker(source, columns, out_format, o.raw, o.name_column);
    std::unique_ptr<OutputFile> out;
    std::unique_ptr<RowEmitter> emitter;
    {
        CheckRows check(checker, o, source, columns, out_format, progress);
        if (one_reading) {
            out = std::make_unique<OutputFile>(output, "--output");
            emitter = std::make_unique<RowEmitter>(source, columns, *sealer, out_format, out->sink(), nullptr,
                                                   image_format);
            check.emitter = emitter.get();
        }
        read(columns, check);
        if (emitter != nullptr && (o.keep_going || checker.bad() == 0))
            emitter->finish();
    }
    check_columns(columns, source, o.name_column, out_format);

    for (const Report &r : checker.sorted_reports())
        std::fprintf(stderr, "%s\n", r.message.c_str());
    const size_t bad = checker.bad();
    const size_t total = checker.rows();
    if (bad != 0 && !o.keep_going) {
        std::fprintf(stderr,
                     "talven batch: %zu of %zu rows are bad; nothing written (--keep-going writes the good ones)\n",
                     bad, total);
        return kExitUsage;
    }
    if (!one_reading) {
        std::unique_ptr<platform::Directory> dir;
        if (images)
            dir = std::make_unique<platform::Directory>(*o.images, "--images", true);
        out = std::make_unique<OutputFile>(output, "--output");
        emitter = std::make_unique<RowEmitter>(source, columns, *sealer, out_format, out->sink(), dir.get(),
                                               image_format);
        emitter->header();
        progress.set_total(total);
        EmitRows emit(checker, *emitter, o, progress);
        read(columns, emit);
        emitter->finish();
        emitter.reset();
    }
    out->commit();
    if (bad != 0) {
        std::fprintf(stderr, "talven batch: %zu of %zu rows are bad and were left out\n", bad, total);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace talven_cli
