// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Shared by every part of the companion: exit codes and the two kinds of error.
#pragma once

#include <string>

namespace talven_core {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // the work failed: a check failed, an I/O error
constexpr int kExitUsage = 2;  // a bad option, a bad value, bad input, a bad key file

// A wrong command line or wrong input: exit 2. The message names the option
// (or the input position) and what it accepts.
struct UsageError {
    std::string message;
    bool see_help = true; // ends with a pointer to --help
};

// The work itself failed (I/O, a failed check): exit 1.
struct Failure {
    std::string message;
};

} // namespace talven_core
