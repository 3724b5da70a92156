// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's commands: the values of every option, and the handlers that
// the command table in main.cpp dispatches to.
#pragma once

#include <array>
#include <string>

#include "key_options.h"
#include "keys.h"

namespace CLI {
class App;
}

namespace talven_cli {

struct Args {
    CLI::App *command = nullptr; // the subcommand that was given
    std::string name;            // its name

    std::string positional; // ID, CODE, INPUT or FILE
    KeyOptions key; // --key-file, --default-key, --key, --pkcs11-module, --verbose
    std::string format, output;
    bool json = false, raw = false;

    // generators
    std::string new_key_into; // setkey: a token URI for the new key
    std::string import_file;  // keygen --import
    std::string mode, level, value, new_key_file, ident, datetime1, datetime2, time1, time2;
    std::array<std::string, 4> values;

    // batch
    bool keep_going = false;
    size_t pkcs11_chunk = 256; // rows per round of token calls
    std::string images, name_column, input_format, output_format;

    // Whether an option was given on the command line.
    bool given(const char *option) const;
};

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
