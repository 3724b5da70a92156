// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The batch's options, checked where they are declared, and its plan: what a
// command line makes the batch do, found without reading or writing a file.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "batch_plan.h"
#include "errors.h"
#include "usage.h"

namespace {

using talven_cli::BatchOptions;
using talven_cli::BatchPlan;

// Parses `talven batch ARGS` as the program does; returns the one-line
// message of a refused command line, empty when it parses. The parsers stay
// alive: the rules between options name them for the whole process.
std::string parse(const std::vector<std::string> &args, BatchOptions &o)
{
    static std::vector<std::unique_ptr<CLI::App>> apps;
    apps.push_back(std::make_unique<CLI::App>("talven", "talven"));
    CLI::App &app = *apps.back();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    CLI::App *batch = app.add_subcommand("batch", "");
    batch->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    talven_cli::setup(*batch, o);
    std::vector<std::string> words = {"talven", "batch"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        return talven_cli::usage_message(e, batch, static_cast<int>(argv.size()), argv.data());
    }
    return {};
}

BatchPlan plan_of(const std::vector<std::string> &args)
{
    BatchOptions o;
    const std::string error = parse(args, o);
    EXPECT_EQ(error, "") << args.front();
    return talven_cli::plan(o);
}

// A message for every kind of rule: a value out of its set or range, an
// option that needs another, two that exclude each other, and a check of two
// values together that plan() makes.
TEST(BatchPlan, RefusedCommandLinesSayWhyInOneLine)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"in.csv", "-k", "k", "--images", "d", "--format", "bmp"}, "--format: expected png or svg, got 'bmp'"},
        {{"in.csv", "-k", "k", "--format", "svg"}, "--format: sets the format of --images DIR; give --images too"},
        {{"in.csv", "-k", "k", "--images", "d", "--format", "bmp", "--format", "svg"},
         "--format: given more than once; give it once"},
        {{"in.csv", "-k", "k", "--images", "d", "--module-px", "0"}, "--module-px: expected a number from 1 to 64, got '0'"},
        {{"in.csv", "-k", "k", "--quiet-zone", "2"}, "--quiet-zone: sets the look of --images DIR; give --images too"},
        {{"in.csv", "-k", "k", "--grid", "2x2"}, "--grid: lays out the labels of --sheet FILE.pdf; give --sheet too"},
        {{"in.csv", "-k", "k", "--cut-marks"}, "--cut-marks: lays out the labels of --sheet FILE.pdf; give --sheet too"},
        {{"in.csv", "-k", "k", "--sheet", "s.pdf", "--grid", "2x2", "--label", "50x30"},
         "--grid and --label: give one of them; the other follows from the page"},
        {{"in.csv", "-k", "k", "--sheet", "s.pdf", "--margin", "100"},
         "--margin: expected millimetres from 0 to 100, got '100'"},
        {{"in.csv", "-k", "k", "--sheet", "s.png"}, "--sheet: writes a PDF; name it FILE.pdf, got 's.png'"},
        {{"in.csv", "-k", "k", "--sheet", "s.pdf", "--page", "a3"}, "--page: expected a4 or letter, got 'a3'"},
        {{"in.csv", "-k", "k", "--default-key"},
         "--key-file FILE, --key pkcs11:... or --default-key: give exactly one of them"},
        {{"in.csv", "-k", "k", "--pkcs11-module", "m.so"}, "--pkcs11-module: only with --key pkcs11:..."},
        {{"in.csv", "--key", "k.key"}, "--key: expected a PKCS#11 URI (pkcs11:...); a key file goes to --key-file"},
        {{"in.csv", "-k", "k", "--new-key-into", "pkcs11:token=t"},
         "--new-key-into: the current key must be in a token too (--key pkcs11:...)"},
        {{"in.csv", "-k", "k", "--input-format", "xml"}, "--input-format: expected csv or jsonl, got 'xml'"},
        {{"in.csv", "-k", "k", "--max-cell", "5G"},
         "--max-cell: expected a size from 1 to 4G (bytes, or with K, M or G), got '5G'"},
        {{"in.csv", "-k", "k", "--delimiter", "pipe"},
         "--delimiter: expected comma, semicolon or tab (or the character itself), got 'pipe'"},
        {{"in.csv", "-k", "k", "--output-dialect", "tab,cr"},
         "--output-dialect: expected a list of comma, semicolon or tab; lf or crlf; bom or no-bom (such as "
         "semicolon,crlf,bom), got 'cr'"},
        {{"in.csv", "-k", "k", "-o", "out.xlsx"},
         "--output: talven batch writes .csv, .tsv, .txt, .jsonl and .ndjson files, not .xlsx; write CSV and "
         "open or import it in the spreadsheet"},
    };
    for (const auto &c : cases) {
        BatchOptions o;
        EXPECT_EQ(parse(c.args, o), c.message) << c.args.back();
    }

    const struct {
        std::vector<std::string> args;
        std::string message;
    } together[] = {
        {{"in.jsonl", "-k", "k", "--delimiter", "tab"}, "--delimiter: separates the cells of CSV input"},
        {{"in.csv", "-k", "k", "-o", "out.jsonl", "--csv-formula-guard"},
         "--csv-formula-guard: guards CSV output; this output is JSON Lines"},
        {{"in.csv", "-k", "k", "--rejects", "bad.jsonl", "-o", "out.csv"},
         "--rejects: holds rows as the input has them: name it .csv, .tsv or .txt, got 'bad.jsonl'"},
        {{"in.csv", "-k", "k", "--rejects", "-"},
         "--output, --sheet and --rejects: only one of them can go to standard output"},
        {{"-", "-k", "-", "--input-format", "csv"}, "--key-file and INPUT: only one of them can read standard input"},
        {{"in.dat", "-k", "k"}, "--input-format: cannot tell the format of 'in.dat' from its name; expected csv or jsonl"},
    };
    for (const auto &c : together) {
        BatchOptions o;
        ASSERT_EQ(parse(c.args, o), "") << c.args.back();
        try {
            (void)talven_cli::plan(o);
            ADD_FAILURE() << "planned: " << c.message;
        } catch (const talven_core::UsageError &e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
}

// The readings: one when the output shows nothing until it is committed and
// its header is known at the start; two with images, for standard output
// and for JSON Lines turned into CSV.
TEST(BatchPlan, ReadsOnceOnlyWhenNothingShowsBeforeEveryRowIsChecked)
{
    using Reading = BatchPlan::Reading;
    EXPECT_EQ(plan_of({"in.csv", "-k", "k", "-o", "no-such-dir-here/out.csv"}).reading, Reading::One);
    EXPECT_EQ(plan_of({"in.jsonl", "-k", "k", "-o", "no-such-dir-here/out.jsonl"}).reading, Reading::One);
    EXPECT_EQ(plan_of({"in.csv", "-k", "k"}).reading, Reading::Two);
    EXPECT_EQ(plan_of({"in.jsonl", "-k", "k", "-o", "no-such-dir-here/out.csv"}).reading, Reading::Two);
    EXPECT_EQ(plan_of({"in.csv", "-k", "k", "-o", "no-such-dir-here/out.csv", "--images", "d"}).reading,
              Reading::Two);
}

TEST(BatchPlan, ValuesArriveTyped)
{
    const BatchPlan p = plan_of({"-", "--input-format", "jsonl", "-k", "k", "-o", "x/out.tsv", "--max-cell", "4K",
                                 "--images", "d", "--format", "svg", "--module-px", "0x10", "--clear-keys"});
    EXPECT_EQ(p.source, "<stdin>");
    EXPECT_EQ(p.in_format, talven_core::Format::Jsonl);
    EXPECT_EQ(p.out_format, talven_core::Format::Csv); // from the output's name
    EXPECT_TRUE(p.tsv_output);
    EXPECT_EQ(p.max_cell, 4096u);
    EXPECT_EQ(p.image_format, "svg");
    EXPECT_EQ(p.look.module_px, 16);
    EXPECT_EQ(p.look.quiet, 4);
    EXPECT_EQ(p.output_secrecy, talven_core::Secrecy::Secret);
    EXPECT_EQ(p.chunk, 0u); // a key file: one code at a time

    const BatchPlan s = plan_of({"in.csv", "--key", "pkcs11:token=t", "--pkcs11-chunk", "16", "--delimiter", "tab",
                                 "--sheet", "s.pdf", "--page", "letter", "--margin", "5.5", "--label", "50x30"});
    EXPECT_EQ(s.chunk, 16u);
    EXPECT_EQ(s.delimiter, '\t');
    EXPECT_EQ(s.layout.page, "letter");
    EXPECT_DOUBLE_EQ(s.layout.margin_mm, 5.5);
    EXPECT_DOUBLE_EQ(s.layout.gap_mm, 2);
    EXPECT_EQ(s.layout.label, "50x30");
    EXPECT_FALSE(s.layout.grid);
}

} // namespace
