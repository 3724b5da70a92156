// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "usage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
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

// The rules of needs() and excludes(), with their messages.
struct Rule {
    const CLI::Option *option, *other;
    bool needed; // needs, else excludes
    std::string message;
};
std::vector<Rule> &rules()
{
    static std::vector<Rule> all;
    return all;
}

bool belongs(const CLI::App &command, const CLI::Option *o)
{
    const auto options = command.get_options();
    return std::find(options.begin(), options.end(), o) != options.end();
}

// The rule the parser found broken. It looks at the options in the order they
// were declared and, for each one given, at its needs before its excludes:
// the same order, so the message is that of the rule it refused.
std::string broken_rule(const CLI::App &command)
{
    for (const CLI::Option *o : command.get_options()) {
        if (o->count() == 0)
            continue;
        for (const bool needed : {true, false})
            for (const Rule &r : rules()) {
                if (r.needed != needed || !belongs(command, r.option) || !belongs(command, r.other))
                    continue;
                if (needed && r.option == o && r.other->count() == 0)
                    return r.message;
                const CLI::Option *other = r.option == o ? r.other : r.other == o ? r.option : nullptr;
                if (!needed && other != nullptr && other->count() > 0)
                    return r.message;
            }
    }
    return {};
}

class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option *opt) const override
    {
        std::string out;
        if (opt->get_type_size() == 0)
            return out;
        if (!opt->get_type_name().empty())
            out += " " + get_label(opt->get_type_name());
        if (opt->get_required())
            out += " " + get_label("REQUIRED");
        return out;
    }
};

} // namespace

std::shared_ptr<CLI::Formatter> help_formatter() { return std::make_shared<HelpFormatter>(); }

void needs(CLI::Option *option, CLI::Option *other, std::string message)
{
    option->needs(other);
    rules().push_back({option, other, true, std::move(message)});
}

void excludes(CLI::Option *option, CLI::Option *other, std::string message)
{
    option->excludes(other);
    rules().push_back({option, other, false, std::move(message)});
}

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
    // Values are checked before their count: a repeated option whose value is
    // refused is reported as repeated, as one whose values are good.
    const bool mismatch = dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr;
    if (mismatch || dynamic_cast<const CLI::ValidationError *>(&e) != nullptr) {
        const std::string repeated = repeated_option_message(*command);
        if (!repeated.empty())
            return repeated;
    }
    if (mismatch) {
        if (const CLI::Option *o = missing_value(*command, argc, argv))
            return name_of(*o) + ": needs a value" + accepted(*o);
    }
    if (dynamic_cast<const CLI::RequiresError *>(&e) != nullptr ||
        dynamic_cast<const CLI::ExcludesError *>(&e) != nullptr) {
        const std::string broken = broken_rule(*command);
        if (!broken.empty())
            return broken;
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr)
        for (const CLI::Option *o : command->get_options())
            if (o->get_required() && o->count() == 0)
                return name_of(*o) + ": missing" + accepted(*o);
    // The rest, a value that a check at the declaration refused among them,
    // read "--option: what is wrong" already.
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
