// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// audit: checks the chains of the service's audit trail (verify) and writes
// its records of a time range as JSON Lines (export).
#pragma once

#include <string>

#include "options.h"

namespace talven_cli {

struct AuditOptions {
    std::string where;    // --audit: a file, sqlite:PATH or postgresql://...
    std::string from, to; // export: [from, to), empty: unbounded
    CLI::App *verify = nullptr, *export_ = nullptr;
};
void setup(CLI::App &app, AuditOptions &o);
int run(const AuditOptions &o);

} // namespace talven_cli
