// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The one-line messages of a wrong command line: what went wrong, said from the
// kind of error the argument parser raised and the options it knows, naming
// the option and what it accepts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "errors.h"

namespace CLI {
class App;
class Formatter;
class Option;
class ParseError;
} // namespace CLI

namespace talven_cli {

// The commands stand on the companion's core (core/): its names are theirs.
using namespace talven_core;

// Rules between two options, checked by the parser after every value is
// read: `option` only with `other` (needs), or not with it (excludes). A
// command line that breaks one gets `message` ("--format: sets the format of
// --images DIR; give --images too").
void needs(CLI::Option *option, CLI::Option *other, std::string message);
void excludes(CLI::Option *option, CLI::Option *other, std::string message);

// The help's formatter: each option with its value's name and its own words,
// without the parser's lists of needs and excludes (the words say them).
std::shared_ptr<CLI::Formatter> help_formatter();

// The message of a parse error of `command` (null: no command was recognised).
std::string usage_message(const CLI::ParseError &e, const CLI::App *command, int argc, char **argv);

// Options given more than once: the first one's message; empty when none.
std::string repeated_option_message(const CLI::App &command);

// Arguments the command does not take: the first one, named.
std::string extras_message(const std::vector<std::string> &extras, int argc, char **argv);

} // namespace talven_cli
