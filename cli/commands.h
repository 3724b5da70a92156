// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's commands: the values of every option, and the handlers that
// the command table in main.cpp dispatches to.
#pragma once

#include <array>
#include <string>

#include "keys.h"

namespace CLI {
class App;
}

namespace talven_cli {

struct Args {
    CLI::App *command = nullptr; // the subcommand that was given
    std::string name;            // its name

    std::string positional; // ID, CODE, INPUT or FILE
    std::string key_file;
    bool default_key = false;
    std::string format, output;
    bool json = false, raw = false;

    // generators
    std::string mode, level, value, new_key_file, ident, datetime1, datetime2, time1, time2;
    std::array<std::string, 4> values;

    // batch
    bool keep_going = false;
    std::string images, name_column, input_format, output_format;
    std::string module_px, quiet_zone;                 // the images' look
    std::string sheet, page, grid, label, margin, gap, caption, font; // a PDF sheet
    bool cut_marks = false;
    std::string delimiter, output_dialect, rejects;

    // Whether an option was given on the command line.
    bool given(const char *option) const;
};

// The context key: exactly one of --key-file and --default-key.
Key context_key(const Args &args);

int run_id4(Args &args);
int run_id7(Args &args);
int run_light(Args &args);
int run_setkey(Args &args);
int run_setdefaultkey(Args &args);
int run_access(Args &args);
int run_inspect(Args &args);
int run_batch(Args &args);
int run_keygen(Args &args);

} // namespace talven_cli
