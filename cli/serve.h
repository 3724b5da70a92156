// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// serve: the HTTP service, started from the command line.
#pragma once

#include "options.h"
#include "service.h"

namespace talven_cli {

struct ServeOptions {
    talven_service::Options service;
    std::optional<std::string> key_file, key_uri, module;
};
void setup(CLI::App &app, ServeOptions &o);
int run(const ServeOptions &o);

} // namespace talven_cli
