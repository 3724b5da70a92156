// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// talven: the command-line companion of libtalven. Makes every kind of code as
// text, JSON, a terminal QR code or an SVG or PNG image; makes codes for a
// whole CSV or JSON Lines batch; inspects a code with the device decoder; and
// makes key files. Exit status: 0 done, 1 the work failed, 2 a usage or input
// error.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "common.h"
#include "io.h"
#include "talven.h"

namespace talven_cli {
namespace {

// ---- options shared by several commands ------------------------------------

void key_options(CLI::App &c, Args &a)
{
    a.key.setup(c);
}

void output_options(CLI::App &c, Args &a)
{
    key_options(c, a);
    c.add_option("--format", a.format,
                 "text (default), qr (the text and a QR code in the terminal), svg or png (a QR code image)")
        ->type_name("FORMAT");
    c.add_option("-o,--output", a.output, "where the result goes ('-', the default: standard output; "
                                          "svg and png need it)")
        ->type_name("FILE");
    c.add_flag("--json", a.json, "one JSON object: the kind, the arguments and the code");
}

void id_options(CLI::App &c, Args &a, const char *range)
{
    c.add_option("ID", a.positional, range)->required()->type_name("");
    output_options(c, a);
}

// ---- the command table ------------------------------------------------------

const char *const kFooter = "Keys are read from files or standard input, never from the command line.\n"
                            "Exit status: 0 done, 1 the work failed, 2 a usage or input error.";

struct Command {
    const char *name;
    const char *description;
    void (*options)(CLI::App &, Args &);
    int (*run)(Args &);
};

const Command kCommands[] = {
    {"id4", "4-byte identifier code",
     [](CLI::App &c, Args &a) { id_options(c, a, "identifier, 0 to 4294967295 (decimal or 0x...)"); },
     run_id4},
    {"id7", "7-byte identifier code",
     [](CLI::App &c, Args &a) { id_options(c, a, "identifier, 0 to 2^56-1 (decimal or 0x...)"); }, run_id7},
    {"light", "light configuration code",
     [](CLI::App &c, Args &a) {
         c.add_option("--mode", a.mode, "1, 2 or 3")->type_name("M");
         c.add_option("--level", a.level, "0, 1 or 2")->type_name("L");
         c.add_option("--value", a.value, "100 to 500 in mode 3 (modes 1 and 2 ignore it)")->type_name("V");
         output_options(c, a);
     },
     run_light},
    {"setkey", "key-change code carrying a new key",
     [](CLI::App &c, Args &a) {
         c.add_option("--new-key-file", a.new_key_file, "the key the code carries: 32 hex digits ('-': "
                                                        "standard input)")
             ->type_name("FILE");
         c.add_option("--new-key-into", a.new_key_into,
                      "draw a new key, store it in a token as this URI names (pkcs11:...;object=...) and "
                      "make the code that carries it; the key is never written anywhere else")
             ->type_name("URI");
         output_options(c, a);
     },
     run_setkey},
    {"setdefaultkey", "key-change code carrying this build's default key",
     [](CLI::App &c, Args &a) { output_options(c, a); }, run_setdefaultkey},
    {"access", "access code",
     [](CLI::App &c, Args &a) {
         c.add_option("--ident", a.ident, "32-bit identifier word, 0 to 4294967295")->type_name("N");
         c.add_option("--datetime1", a.datetime1, "first date-time, YYYY-MM-DDThh:mm:ss")->type_name("T");
         c.add_option("--datetime2", a.datetime2, "second date-time, not before the first")->type_name("T");
         c.add_option("--time1", a.time1, "first time of day, hh:mm:ss")->type_name("T");
         c.add_option("--time2", a.time2, "second time of day, hh:mm:ss")->type_name("T");
         for (int i = 0; i < 4; ++i)
             c.add_option("--value" + std::to_string(i + 1), a.values[static_cast<size_t>(i)],
                          "0 to 65535 (default 0)")
                 ->type_name("N");
         c.add_flag("--raw", a.raw, "hand the four texts to the library unchecked");
         output_options(c, a);
     },
     run_access},
    {"inspect", "decrypt a code and check it as a device does; exit 1 when a rule is broken",
     [](CLI::App &c, Args &a) {
         c.add_option("CODE", a.positional, "96 hex digits ('-': read from standard input)")->required()->type_name("");
         key_options(c, a);
         c.add_flag("--json", a.json, "one JSON object: the kind, every field, the verdict and the reason");
     },
     run_inspect},
    {"batch", "codes for every row of a CSV or JSON Lines file",
     [](CLI::App &c, Args &a) {
         c.add_option("INPUT", a.positional, "CSV with a header row, or JSON Lines ('-': standard input)")
             ->required()
             ->type_name("");
         key_options(c, a);
         c.add_option("-o,--output", a.output, "where the rows with their codes go (default: standard output)")
             ->type_name("FILE");
         c.add_option("--input-format", a.input_format, "csv or jsonl (default: from INPUT's extension)")
             ->type_name("FORMAT");
         c.add_option("--output-format", a.output_format,
                      "csv or jsonl (default: from --output's extension, else the input's format)")
             ->type_name("FORMAT");
         c.add_flag("--keep-going", a.keep_going, "write the good rows, report the bad ones and exit 1");
         c.add_flag("--raw", a.raw, "hand the date-time and time texts to the library unchecked");
         c.add_option("--images", a.images, "also write one QR image per row into DIR")->type_name("DIR");
         c.add_option("--format", a.format, "the images' format: png (default) or svg")->type_name("FORMAT");
         c.add_option("--name-column", a.name_column, "the column that names each image (default: the row number)")
             ->type_name("COLUMN");
         c.add_option("--new-key-into", a.new_key_into,
                      "setkey rows draw their new keys into this token (pkcs11:...); new_key names each object")
             ->type_name("URI");
         c.add_option("--pkcs11-chunk", a.pkcs11_chunk,
                      "rows sealed per round of token calls where the token offers CKM_AES_ECB (default 256; "
                      "0: one call per code)")
             ->type_name("ROWS");
         c.footer(std::string("Every row has a kind (id4, id7, light, setkey, setdefaultkey or access) and the\n"
                              "columns its kind needs: id; mode, level, value (mode 3); new_key (32 hex digits);\n"
                              "ident, datetime1, datetime2, time1, time2, value1-value4 (optional). Other columns\n"
                              "are carried through. Every row is checked before anything is written.\n") +
                  kFooter);
     },
     run_batch},
    {"keygen", "a new random key file (mode 0600; never overwrites)",
     [](CLI::App &c, Args &a) {
         c.add_option("FILE", a.positional,
                      "the new key file ('-': standard output), or a key object to create in a token "
                      "(pkcs11:token=...;object=...)")
             ->required()
             ->type_name("");
         c.add_option("--import", a.import_file,
                      "with a token URI: store the key of this key file instead of a new one")
             ->type_name("FILE");
         c.add_option("--pkcs11-module", a.key.module, "the PKCS#11 module when the URI names none")
             ->type_name("FILE");
     },
     run_keygen},
};


// CLI11's messages, made to name the option and what it accepts.
std::string usage_message(const CLI::ParseError &e, const CLI::App *command)
{
    const std::string m = e.what();
    auto accepted = [&](const std::string &name) {
        const CLI::Option *o = command == nullptr ? nullptr : command->get_option_no_throw(name);
        return o == nullptr ? std::string() : "; expected " + o->get_description();
    };
    if (e.get_name() == "ArgumentMismatch") {
        // "--mode: At Most 1 required but received 2", "--mode: 1 required M missing"
        const auto colon = m.find(": ");
        const std::string name = m.substr(0, colon);
        if (m.find(": At Most", colon) == colon)
            return name + ": given more than once; give it once";
        if (colon != std::string::npos && m.size() > 8 && m.compare(m.size() - 8, 8, " missing") == 0)
            return name + ": needs a value" + accepted(name);
    }
    if (e.get_name() == "RequiredError") {
        // "ID is required"
        const auto is = m.find(" is required");
        if (is != std::string::npos)
            return m.substr(0, is) + ": missing" + accepted(m.substr(0, is));
    }
    return m;
}

// Arguments the command does not take: the first one, named.
std::string extras_message(const std::vector<std::string> &extras, int argc, char **argv)
{
    int end_of_options = argc;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--") {
            end_of_options = i;
            break;
        }
    std::string first;
    for (const std::string &x : extras)
        if (x != "--" && (first.empty() || (x[0] == '-' && first[0] != '-')))
            first = x;
    bool after_end = false;
    for (int i = end_of_options + 1; i < argc; ++i)
        after_end = after_end || first == argv[i];
    if (!first.empty() && first[0] == '-' && first.size() > 1 && !after_end)
        return "unknown option '" + first + "'";
    return "unexpected argument '" + first + "'";
}

} // namespace

bool Args::given(const char *option) const { return command != nullptr && command->count(option) > 0; }

} // namespace talven_cli

int main(int argc, char **argv)
{
    using namespace talven_cli;
    guard_standard_streams();

    CLI::App app("talven: encrypted device codes from the command line", "talven");
    app.set_version_flag("--version", TALVEN_VERSION_STRING, "print the version and exit");
    app.require_subcommand(1);
    app.footer(kFooter);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    Args args;
    for (const Command &c : kCommands) {
        CLI::App *sub = app.add_subcommand(c.name, c.description);
        sub->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        sub->allow_extras(); // reported below, by name
        c.options(*sub, args);
    }

    int status = kExitOk;
    std::string context = "talven";
    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::Success &e) {
            app.exit(e); // --help, --version
            finish_standard_output();
            return kExitOk;
        } catch (const CLI::ParseError &e) {
            if (argc < 2) {
                std::cerr << app.help();
                return kExitUsage;
            }
            const auto parsed = app.get_subcommands();
            const std::string cmd = parsed.empty() ? "talven" : "talven " + parsed.front()->get_name();
            std::string message = usage_message(e, parsed.empty() ? nullptr : parsed.front());
            if (parsed.empty())
                message = argv[1][0] == '-' ? "unknown option '" + std::string(argv[1]) + "'"
                                            : "unknown command '" + std::string(argv[1]) + "'";
            std::fprintf(stderr, "%s: %s; see '%s --help'\n", cmd.c_str(), message.c_str(), cmd.c_str());
            return kExitUsage;
        }
        {
            CLI::App *sub = app.get_subcommands().front();
            auto extras = sub->remaining();
            extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
            if (!extras.empty()) {
                const std::string cmd = "talven " + sub->get_name();
                std::fprintf(stderr, "%s: %s; see '%s --help'\n", cmd.c_str(),
                             extras_message(extras, argc, argv).c_str(), cmd.c_str());
                return kExitUsage;
            }
        }
        args.command = app.get_subcommands().front();
        args.name = args.command->get_name();
        args.key.parsed(*args.command);
        context = "talven " + args.name;
        for (const Command &c : kCommands)
            if (args.name == c.name)
                status = c.run(args);
        finish_standard_output();
    } catch (const UsageError &e) {
        std::fprintf(stderr, "%s: %s; see '%s --help'\n", context.c_str(), e.message.c_str(), context.c_str());
        return kExitUsage;
    } catch (const Failure &e) {
        std::fprintf(stderr, "%s: %s\n", context.c_str(), e.message.c_str());
        return kExitFailed;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", context.c_str());
        return kExitFailed;
    }
    return status;
}
