// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// verify: a batch's coded output read back. Every row's code is decrypted and
// checked as a device does, and what it carries is compared with the row's
// own fields.
#pragma once

#include <optional>
#include <string>

#include "options.h"
#include "row_format.h"

namespace talven_cli {

struct VerifyOptions {
    std::string input; // a batch's output, CSV or JSON Lines
    KeyOptions key;
    std::optional<Format> input_format;
    std::optional<size_t> max_cell; // unset: the reader's limit
};
void setup(CLI::App &app, VerifyOptions &o);
int run(const VerifyOptions &o);

} // namespace talven_cli
