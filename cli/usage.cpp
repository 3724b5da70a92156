// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "usage.h"

#include <CLI/CLI.hpp>

#include <string_view>

namespace talven_cli {

namespace {

std::string accepted(const CLI::Option &o) { return "; expected " + o.get_description(); }

// The name an option is shown by: its long name, else its positional name.
std::string name_of(const CLI::Option &o)
{
    const auto &longs = o.get_lnames();
    return longs.empty() ? o.get_name() : "--" + longs.front();
}

// The option given last on the command line that takes a value and has none:
// the parser stops at the first such.
const CLI::Option *missing_value(const CLI::App &command, int argc, char **argv)
{
    const CLI::Option *found = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg.size() < 2 || arg[0] != '-' || arg.find('=') != std::string_view::npos)
            continue;
        const CLI::Option *o = command.get_option_no_throw(std::string(arg));
        if (o != nullptr && o->get_type_size() > 0 && o->count() == 0)
            found = o;
    }
    return found;
}

} // namespace

std::string repeated_option_message(const CLI::App &command)
{
    for (const CLI::Option *o : command.get_options())
        if (o->count() > 1 && !o->get_positional())
            return name_of(*o) + ": given more than once; give it once";
    return {};
}

std::string usage_message(const CLI::ParseError &e, const CLI::App *command, int argc, char **argv)
{
    if (command == nullptr)
        return argv[1][0] == '-' ? "unknown option '" + std::string(argv[1]) + "'"
                                 : "unknown command '" + std::string(argv[1]) + "'";
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr) {
        const std::string repeated = repeated_option_message(*command);
        if (!repeated.empty())
            return repeated;
        if (const CLI::Option *o = missing_value(*command, argc, argv))
            return name_of(*o) + ": needs a value" + accepted(*o);
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr)
        for (const CLI::Option *o : command->get_options())
            if (o->get_required() && o->count() == 0)
                return name_of(*o) + ": missing" + accepted(*o);
    return e.what();
}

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

} // namespace talven_cli
