// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// inspect: decrypts a code with the context key and checks it with the device
// decoder, as a device would.
#pragma once

#include <string>

#include "options.h"

namespace talven_cli {

struct InspectOptions {
    std::string code; // the code's text, "-": standard input
    KeyOptions key;
    bool json = false;
    bool clear_keys = false; // a carried key in clear rather than its fingerprint
};
void setup(CLI::App &app, InspectOptions &o);
int run(const InspectOptions &o);

} // namespace talven_cli
