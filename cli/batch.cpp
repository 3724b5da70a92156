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
#include <unordered_set>

#include "batch_reader.h"
#include "checks.h"
#include "commands.h"
#include "common.h"
#include "io.h"
#include "qr_render.h"
#include "sealer.h"

namespace talven_cli {

namespace {

enum class Format { Csv, Jsonl };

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

// ---- output rows ------------------------------------------------------------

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

class RowWriter {
public:
    RowWriter(Format format, const std::vector<std::string> &columns) : format_(format), columns_(columns) {}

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
    // numbers and other JSON values as they were read.
    void row(Sink &out, const Row &row, std::string_view code)
    {
        if (format_ == Format::Csv) {
            for (size_t c = 0; c < columns_.size(); ++c) {
                csv_.cell(out, row.text_of(c));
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
            const std::string_view text = row.text_of(cell);
            object_.emplace(columns_[c], cell.type == CellType::String ? Json(text) : Json::parse(text));
        }
        object_.emplace("code", code);
        out.write(object_.dump());
        out.put('\n');
    }

private:
    Format format_;
    const std::vector<std::string> &columns_;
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
    if (column_of(columns, "kind") < 0)
        throw UsageError{source + ":1: no 'kind' column (kind: " + kKindList + ")"};
    if (column_of(columns, "code") >= 0)
        throw UsageError{source + ": the input already has a 'code' column; the output adds it"};
    if (a.given("--name-column") && column_of(columns, a.name_column) < 0)
        throw UsageError{"--name-column: " + source + " has no column " + shown(a.name_column)};
    if (out_format == Format::Jsonl)
        for (size_t c = 0; c < columns.size(); ++c)
            if (!json_can_write(columns[c]))
                throw UsageError{source + ":1: the name of column " + std::to_string(c + 1) +
                                 ": not valid UTF-8"};
}

} // namespace

int run_batch(Args &a)
{
    const std::string &input = a.positional;
    Format in_format;
    if (!a.input_format.empty())
        in_format = format_option("--input-format", a.input_format);
    else if (!format_of_name(input, in_format))
        throw UsageError{"--input-format: cannot tell the format of " +
                         (input == "-" ? std::string("standard input") : "'" + input + "'") +
                         " from its name; expected csv or jsonl"};
    Format out_format = in_format;
    if (!a.output_format.empty())
        out_format = format_option("--output-format", a.output_format);
    else if (!a.output.empty() && a.output != "-")
        format_of_name(a.output, out_format);
    const bool images = a.given("--images");
    if (!images && a.given("--format"))
        throw UsageError{"--format: sets the format of --images DIR; give --images too"};
    if (!images && a.given("--name-column"))
        throw UsageError{"--name-column: names the images of --images DIR; give --images too"};
    const std::string image_format = a.format.empty() ? "png" : a.format;
    if (image_format != "png" && image_format != "svg")
        throw UsageError{"--format: expected png or svg, got " + shown(image_format)};
    if (images && a.images.empty())
        throw UsageError{"--images: expected a directory, got ''"};
    if (input == "-" && a.key.reads_standard_input())
        throw UsageError{"--key-file and INPUT: only one of them can read standard input"};
    if (a.given("--new-key-into"))
        throw UsageError{"--new-key-into: not available for batches yet; use setkey --new-key-into per key"};

    const std::unique_ptr<Sealer> sealer = a.key.sealer(a.key.token() ? a.pkcs11_chunk : 0);
    const std::string source = input == "-" ? "<stdin>" : input;
    const std::string data = read_all(input, "INPUT");
    auto read = [&](std::vector<std::string> &columns, RowVisitor &visitor) {
        if (in_format == Format::Csv)
            read_csv(data, source, columns, visitor);
        else
            read_jsonl(data, source, columns, visitor);
    };

    const std::string output = a.output.empty() ? "-" : a.output;
    // Nothing may be written before every row is checked. A temporary output
    // file shows nothing until it is committed, so without images the input
    // is read once, checking and writing together (CSV output needs its header
    // first: known at the start only for CSV input). Otherwise a first reading
    // checks and a second one writes.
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
        int name_column = -1;
        const bool naming, images;
        // writing
        Sealer &sealer;
        // Rows waiting for their codes: a sealer that works in chunks gets
        // them together.
        struct Pending {
            uint32_t line;
            size_t index;
            std::vector<Cell> cells;
            std::string text;
        };
        std::vector<Pending> pending;
        std::vector<Request> requests;
        std::vector<char> texts;
        Sink *sink = nullptr;
        Format format;
        RowWriter writer;
        std::string image_format;
        size_t index = 0; // rows and bad lines so far
        Progress progress;
        Request request;
        std::string column, reason;
        char text[QR_CODE_HEX_LEN];

        Pass(const Args &args, const std::string &src, std::vector<std::string> &cols, Sealer &s, Format f,
             std::string image, size_t rows)
            : a(args), source(src), columns(cols), naming(args.given("--name-column")),
              images(args.given("--images")), sealer(s), format(f), writer(f, cols), image_format(std::move(image)),
              progress(rows)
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
        }
        void report(uint32_t line, const std::string &message)
        {
            reports.push_back({line, source + ":" + std::to_string(line) + ": " + message});
        }
        void header(const std::vector<std::string> &) override
        {
            if (checking && writing) { // one reading: the header before the first row
                check_columns(columns, source, a, format);
                writer.header(*sink);
            }
        }
        void bad_line(uint32_t line, const std::string &why) override
        {
            if (checking) {
                report(line, why);
                good.push_back(0);
            }
            ++index;
        }
        bool check(const Row &row)
        {
            remap();
            if (!row_request(row, map, a.raw, request, column, reason)) {
                report(row.line, column + ": " + reason);
                return false;
            }
            if (naming) {
                const std::string_view name =
                    name_column < 0 ? std::string_view() : row.text_of(static_cast<size_t>(name_column));
                std::string fault = name_fault(name);
                if (fault.empty() && !names.emplace(name).second)
                    fault = shown(name) + " names an earlier row's image too";
                if (!fault.empty()) {
                    report(row.line, a.name_column + ": " + fault);
                    return false;
                }
            }
            if (format == Format::Jsonl)
                for (size_t c = 0; c < columns.size(); ++c) {
                    const Cell cell = row.cell(c);
                    if (cell.type == CellType::String && !json_can_write(row.text_of(cell))) {
                        report(row.line, columns[c] + ": not valid UTF-8");
                        return false;
                    }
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
            if (sealer.chunk() <= 1) {
                sealer.code(request, text);
                emit(row, i, std::string_view(text, sizeof text));
                return;
            }
            pending.push_back({row.line, i, *row.cells, *row.text});
            requests.push_back(request);
            wipe(request.new_key, sizeof request.new_key);
            if (pending.size() >= sealer.chunk())
                flush();
        }
        // Seals the waiting rows together and writes them in order.
        void flush()
        {
            if (pending.empty())
                return;
            texts.resize(pending.size() * QR_CODE_HEX_LEN);
            try {
                sealer.codes(requests.data(), requests.size(), texts.data());
            } catch (...) {
                for (Request &r : requests)
                    wipe(r.new_key, sizeof r.new_key);
                throw;
            }
            for (Request &r : requests)
                wipe(r.new_key, sizeof r.new_key);
            for (size_t k = 0; k < pending.size(); ++k) {
                const Row row{pending[k].line, &pending[k].cells, &pending[k].text};
                emit(row, pending[k].index, std::string_view(texts.data() + k * QR_CODE_HEX_LEN, QR_CODE_HEX_LEN));
            }
            pending.clear();
            requests.clear();
        }
        void emit(const Row &row, size_t i, std::string_view code)
        {
            writer.row(*sink, row, code);
            if (!images)
                return;
            const std::string name = name_column >= 0 ? std::string(row.text_of(static_cast<size_t>(name_column)))
                                                      : std::to_string(i + 1);
            OutputFile image(a.images + "/" + name + "." + image_format, "--images");
            image.sink().write(image_format == "png" ? qr_png(code) : qr_svg(code));
            image.commit();
        }
    };

    std::vector<std::string> columns;
    size_t estimate = static_cast<size_t>(std::count(data.begin(), data.end(), '\n'));
    if (in_format == Format::Csv && estimate > 0)
        --estimate; // the header
    Pass pass(a, source, columns, *sealer, out_format, image_format, estimate);
    std::unique_ptr<OutputFile> out;
    if (one_reading) {
        out = std::make_unique<OutputFile>(output, "--output");
        pass.sink = &out->sink();
        pass.writing = true;
    }
    read(columns, pass);
    if (pass.writing)
        pass.flush();
    check_columns(columns, source, a, out_format);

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
        pass.flush();
    }
    out->commit();
    if (bad != 0) {
        std::fprintf(stderr, "talven batch: %zu of %zu rows are bad and were left out\n", bad, total);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace talven_cli
