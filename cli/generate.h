// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The generator commands (id4, id7, light, setkey, setdefaultkey, access) and
// keygen: each one's options, how they are declared, and the handler.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "options.h"

namespace talven_cli {

struct Id4Options {
    std::string id;
    OutputOptions out;
};
void setup(CLI::App &app, Id4Options &o);
int run(const Id4Options &o);

struct Id7Options {
    std::string id;
    OutputOptions out;
};
void setup(CLI::App &app, Id7Options &o);
int run(const Id7Options &o);

struct LightOptions {
    std::optional<std::string> mode, level, value;
    OutputOptions out;
};
void setup(CLI::App &app, LightOptions &o);
int run(const LightOptions &o);

struct SetKeyOptions {
    std::optional<std::string> new_key_file;
    std::optional<std::string> new_key_into; // a token URI: the new key is drawn into it
    OutputOptions out;
};
void setup(CLI::App &app, SetKeyOptions &o);
int run(const SetKeyOptions &o);

struct SetDefaultKeyOptions {
    OutputOptions out;
};
void setup(CLI::App &app, SetDefaultKeyOptions &o);
int run(const SetDefaultKeyOptions &o);

struct AccessOptions {
    std::optional<std::string> ident, datetime1, datetime2, time1, time2;
    std::array<std::optional<std::string>, 4> values;
    bool raw = false;
    OutputOptions out;
};
void setup(CLI::App &app, AccessOptions &o);
int run(const AccessOptions &o);

struct KeygenOptions {
    std::string file;                  // a key file, or a token URI
    std::optional<std::string> import; // --import FILE: a token key from this key file
    std::optional<std::string> module; // --pkcs11-module
};
void setup(CLI::App &app, KeygenOptions &o);
int run(const KeygenOptions &o);

} // namespace talven_cli
