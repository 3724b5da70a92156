// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// verify: reads a batch's coded output back. Each row's code goes through the
// device decoder (decrypted, every acceptance rule and the calendar check),
// and the fields it carries are compared with the fields that the row's own
// cells make, as the batch made them. A setkey row's new_key cell may hold the
// key's fingerprint (the batch's default) or the key.
#include "verify.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "code.h"
#include "dialect.h"
#include "errors.h"
#include "io.h"
#include "keys.h"
#include "platform.h"
#include "request.h"
#include "row_request.h"
#include "sealer.h"
#include "inspection.h"
#include "secret.h"
#include "text_forms.h"
#include "talven.h"
#include "talven_device.h"
#include "token.h"

namespace talven_cli {

namespace {

// "field: the code carries A, the row B" for the first field that differs;
// empty when none does.
std::string differs(const char *field, const std::string &got, const std::string &want)
{
    // An empty result means equal, so compare() can keep the first difference and check() can
    // return this text directly as its verdict.
    return got == want ? std::string() : std::string(field) + ": the code carries " + got + ", the row " + want;
}

// Both sides arrive as parsed records, so values are compared and not the spelling of the row's
// cells. Only the first difference is reported, which makes the order of the field() calls the
// order of precedence.
std::string compare(const Inspection &got, const Inspection &want)
{
    const talven_dev_code &g = got.code(), &w = want.code();
    // A different type ends the comparison at once, because the cases below read from both records
    // the members that belong to g.type. A type without a KindInfo still gets a noun, so the null
    // pointer is not followed.
    if (g.type != w.type) {
        const KindInfo *gk = kind_of_record(g.type), *wk = kind_of_record(w.type);
        return differs("kind", gk != nullptr ? gk->record_noun : "an unknown record",
                       wk != nullptr ? wk->record_noun : "an unknown record");
    }
    std::string d;
    // Once d is set, later calls leave it alone. If a light row differs in mode (1 against 2) and
    // in level (5 against 6), only "mode: the code carries 1, the row 2" comes out.
    auto field = [&](const char *name, const std::string &a, const std::string &b) {
        if (d.empty())
            d = differs(name, a, b);
    };
    auto n = [](uint64_t v) { return std::to_string(v); };
    switch (g.type) {
    case TALVEN_DEV_TYPE_ID4:
    case TALVEN_DEV_TYPE_ID7:
        field("id", n(g.id), n(w.id));
        break;
    case TALVEN_DEV_TYPE_LIGHT:
        field("mode", n(g.light.mode), n(w.light.mode));
        field("level", n(g.light.level), n(w.light.level));
        field("value", n(g.light.value), n(w.light.value));
        break;
    // The keys are compared as raw bytes, but a difference is told through their fingerprints,
    // since the text ends up on standard output and must not hold a key.
    case TALVEN_DEV_TYPE_SETKEY:
        if (std::memcmp(got.carried.data(), want.carried.data(), TALVEN_DEV_KEY_LEN) != 0)
            d = differs("new_key", key_fingerprint(got.carried.data()), key_fingerprint(want.carried.data()));
        break;
    case TALVEN_DEV_TYPE_ACCESS:
        field("ident", n(g.ident), n(w.ident));
        field("datetime1", datetime_text(g.access.datetime1), datetime_text(w.access.datetime1));
        field("datetime2", datetime_text(g.access.datetime2), datetime_text(w.access.datetime2));
        field("time1", time_text(g.access.time1), time_text(w.access.time1));
        field("time2", time_text(g.access.time2), time_text(w.access.time2));
        // Indexes 0 to 3 are reported under the names value1 to value4.
        for (int i = 0; i < 4; ++i) {
            const std::string name = "value" + std::to_string(i + 1);
            field(name.c_str(), n(g.access.value[i]), n(w.access.value[i]));
        }
        break;
    }
    return d;
}

// Receives the reader's callbacks and turns each into a verdict. It keeps references to the source
// name, the column list and the decrypter, so all three must outlive it. The column list is shared
// with the reader, which fills it while this class only looks names up in it.
class VerifyRows : public RowVisitor {
public:
    VerifyRows(const std::string &source, std::vector<std::string> &columns, BlockDecrypter &decrypter)
        : source_(source), columns_(columns), decrypter_(decrypter)
    {
    }
    void header(const std::vector<std::string> &) override
    {
        remap();
        if (code_column_ < 0)
            throw UsageError{source_ + " has no 'code' column: verify reads the output of talven batch"};
    }
    // A bad line counts as a mismatch but not as a row, so mismatches() can be larger than rows().
    void bad_line(uint32_t line, const std::string &reason) override { mismatch(line, reason); }
    void row(const Row &row) override
    {
        // The column list may have grown since the last row, so the map is brought up to date
        // before any cell is looked up.
        remap();
        ++rows_;
        const std::string why = check(row);
        if (!why.empty())
            mismatch(row.line, why);
    }
    size_t rows() const { return rows_; }
    size_t mismatches() const { return mismatches_; }

private:
    // Maps again only when the number of columns has changed, which spares a lookup by name for
    // each row. It therefore relies on the list changing by growth: names swapped at an unchanged
    // count would not be noticed.
    void remap()
    {
        if (mapped_ != columns_.size()) {
            mapped_ = columns_.size();
            map_ = map_columns(columns_);
            code_column_ = column_of(columns_, "code");
        }
    }
    void mismatch(uint32_t line, const std::string &why)
    {
        ++mismatches_;
        standard_output().write(source_ + ":" + std::to_string(line) + ": " + why + "\n");
    }

    // Why the row's code does not carry the row's fields; empty when it does.
    std::string check(const Row &row)
    {
        // Without a code column the text is an empty view, so the row is reported as missing its
        // code and row.text_of() is not given a negative index.
        const std::string_view text = code_column_ < 0 ? std::string_view() : row.text_of(static_cast<size_t>(code_column_));
        if (text.empty())
            return "code: missing";
        uint8_t sealed[TALVEN_DEV_CODE_LEN];
        if (talven_dev_text_to_bytes(text.data(), text.size(), sealed) != TALVEN_DEV_OK)
            return "code: expected 96 hex digits, got " + shown(text);
        Inspection got;
        // Decryption fills got.record in place through the callback, with the decrypter passed as
        // its context. Success here says only that the bytes were decrypted; whether they form an
        // acceptable record is decided by check() next.
        if (talven_dev_decrypt(BlockDecrypter::call, &decrypter_, sealed, got.record.data()) != TALVEN_DEV_OK)
            return "code: decryption failed";
        // Must come after the decryption that fills the record and before ok() and reason are
        // read. A refused record stops here, so the comparisons below work only on codes that
        // passed.
        got.check();
        if (!got.ok())
            return std::string("code: a device refuses it: ") + talven_dev_reason_text(got.reason);

        // A setkey row's new_key as the batch writes it by default: the
        // fingerprint of the key the code carries.
        const std::string_view kind = map_.kind < 0 ? std::string_view() : row.text_of(static_cast<size_t>(map_.kind));
        // A column that the input lacks has a negative index and reads as an empty cell, as the
        // kind does above.
        const int key_column = map_.field[kNewKey];
        const std::string_view new_key = key_column < 0 ? std::string_view() : row.text_of(static_cast<size_t>(key_column));
        // A fingerprint cannot be turned back into its key, so no request can be rebuilt from such
        // a row, and the comparison is made between fingerprints instead. The prefix is 7
        // characters long; a shorter cell gives a shorter substr and simply does not match.
        if (column_key(kind) == kind_name(Kind::SetKey) && new_key.substr(0, 7) == "sha256:") {
            // The carried key has a meaning only in a setkey record, so the type is tested before
            // its fingerprint is taken.
            if (got.code().type != TALVEN_DEV_TYPE_SETKEY)
                return "kind: the code is no key change";
            return differs("new_key", key_fingerprint(got.carried.data()), std::string(new_key));
        }

        Request request{}; // its key wiped as the row ends
        std::string column, why;
        // The `false` is the raw flag: date-time and time texts are checked here and not handed to
        // the library as they stand. Cells that make no request are reported like any other
        // mismatch, with the column at fault.
        if (!row_request(row, map_, false, request, column, why))
            return column + ": " + why;
        SecretArray<qr_code, 1> plain;
        if (plain_record(request, plain[0]) != QR_OK)
            return "the library refuses the row's fields";
        // The row's plain record is parsed by the device's own parser, which gives compare() two
        // Inspections of the same form. No encryption is needed on this side, since the code was
        // decrypted above.
        Inspection want;
        std::memcpy(want.record.data(), &plain[0], TALVEN_DEV_CODE_LEN);
        if (talven_dev_parse(want.record.data(), &want.parsed[0], want.carried.data()) != TALVEN_DEV_OK)
            return "the row's own record is refused by a device";
        return compare(got, want);
    }

    const std::string &source_;
    std::vector<std::string> &columns_;
    BlockDecrypter &decrypter_;
    ColumnMap map_{};
    // No real column count equals SIZE_MAX, so the first remap() maps even an empty list.
    size_t mapped_ = SIZE_MAX;
    int code_column_ = -1;
    size_t rows_ = 0, mismatches_ = 0;
};

// An explicit --input-format wins over the extension. Standard input has no file name to judge by,
// so it needs the option.
Format input_format(const VerifyOptions &o)
{
    Format f;
    if (o.input_format)
        return *o.input_format;
    if (!format_of_extension(extension_of(o.input), f))
        throw UsageError{"--input-format: cannot tell the format of " +
                         (o.input == "-" ? std::string("standard input") : "'" + o.input + "'") +
                         " from its name; expected csv or jsonl"};
    return f;
}

} // namespace

// The options are bound to the members of `o`, which must stay alive until the command line has
// been parsed.
void setup(CLI::App &app, VerifyOptions &o)
{
    app.add_option("CODED", o.input, "a batch's output: CSV or JSON Lines with a code column ('-': standard input)")
        ->required()
        ->type_name("");
    setup(app, o.key);
    checked(app.add_option("--input-format", o.input_format, "csv or jsonl (default: from CODED's extension)")
                ->type_name("FORMAT"),
            one_of<Format>({{"csv", Format::Csv}, {"jsonl", Format::Jsonl}}, "csv or jsonl"));
    // The parent's footer is appended, so `app` must already be a subcommand: get_parent() is null
    // for a top-level command.
    app.footer("Every row's code is decrypted and checked as a device does, and what it carries is compared\n"
               "with the row's own columns. Each mismatch is one line on standard output, file:line: what\n"
               "differs. Exit status: 0 every row matches, 1 a row does not, 2 a usage or input error.\n" +
               app.get_parent()->get_footer());
}

int run(const VerifyOptions &o)
{
    // The format and the clash over standard input are settled before any key is read or token
    // opened, so a wrong command line fails early.
    const Format format = input_format(o);
    if (o.input == "-" && o.key.key_file == "-")
        throw UsageError{"--key-file and CODED: only one of them can read standard input"};
    // The key either stays in a token, which then does the decrypting, or is loaded from the key
    // options. Both give the same BlockDecrypter, so the rest of the run does not depend on the
    // choice.
    const std::unique_ptr<BlockDecrypter> decrypter =
        token_key(o.key) ? token_decrypter(*o.key.key_uri, "--key", token_options(o.key))
                         : key_decrypter(context_key(o.key));
    // `file` owns the descriptor and has to live until reading ends. For standard input it stays
    // empty and descriptor 0 is used directly.
    platform::File file = o.input == "-" ? platform::File() : platform::open_read(o.input);
    const int fd = o.input == "-" ? 0 : file.fd();
    if (fd < 0)
        throw UsageError{"CODED: cannot open '" + o.input + "': " + std::strerror(errno)};
    const std::string source = o.input == "-" ? "<stdin>" : o.input;
    std::vector<std::string> columns;
    VerifyRows rows(source, columns, *decrypter);
    LineReader lines(fd, "CODED", o.max_cell.value_or(LineReader::kDefaultLimit));
    if (format == Format::Csv)
        read_csv(lines, source, columns, rows);
    else
        read_jsonl(lines, source, columns, rows);
    // The summary goes to standard error, which leaves only mismatch lines on standard output. The
    // min keeps the unsigned subtraction from wrapping when bad lines outnumber rows: 0 rows and 1
    // bad line give 0 - 0, not 0 - 1.
    std::fprintf(stderr, "talven verify: %zu row%s, %zu matching, %zu not\n", rows.rows(), rows.rows() == 1 ? "" : "s",
                 rows.rows() - std::min(rows.rows(), rows.mismatches()), rows.mismatches());
    return rows.mismatches() == 0 ? kExitOk : kExitFailed;
}

} // namespace talven_cli
