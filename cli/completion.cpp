// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "completion.h"

#include <string>
#include <vector>

#include "errors.h"
#include "io.h"

namespace talven_cli {
namespace {

struct OptionInfo {
    std::vector<std::string> names; // "-k", "--key-file"
    std::string description;
    std::string value;              // what its value is ("FILE"); empty for a flag
};

struct CommandInfo {
    std::string name;
    std::string description;
    std::vector<OptionInfo> options;
    bool operands = false; // takes positional arguments
};

// The options of a command, those of its option groups included; hidden ones
// (no group) left out.
void collect(const CLI::App &app, CommandInfo &into)
{
    for (const CLI::Option *opt : app.get_options()) {
        if (opt->get_group().empty())
            continue;
        if (!opt->nonpositional()) {
            into.operands = true;
            continue;
        }
        OptionInfo info;
        for (const std::string &s : opt->get_snames())
            info.names.push_back("-" + s);
        for (const std::string &l : opt->get_lnames())
            info.names.push_back("--" + l);
        info.description = opt->get_description();
        if (opt->get_expected_max() > 0) {
            info.value = opt->get_type_name();
            if (info.value.empty())
                info.value = "VALUE";
        }
        into.options.push_back(std::move(info));
    }
    for (const CLI::App *group : app.get_subcommands([](const CLI::App *a) { return a->get_name().empty(); }))
        collect(*group, into);
}

std::vector<CommandInfo> commands_of(const CLI::App &program)
{
    std::vector<CommandInfo> out;
    for (const CLI::App *sub : program.get_subcommands([](const CLI::App *a) {
             return !a->get_name().empty() && !a->get_group().empty();
         })) {
        CommandInfo c;
        c.name = sub->get_name();
        c.description = sub->get_description();
        collect(*sub, c);
        out.push_back(std::move(c));
    }
    return out;
}

std::string join_names(const std::vector<OptionInfo> &options, bool valued_only)
{
    std::string out;
    for (const OptionInfo &o : options)
        if (!valued_only || !o.value.empty())
            for (const std::string &n : o.names)
                out += (out.empty() ? "" : " ") + n;
    return out;
}

// ---- bash ---------------------------------------------------------------------------
// The command is the first word after the program's name that is not an
// option (the program's own options take no value). After an option that
// takes a value, and for operands, the shell completes file names.
std::string bash_script(const std::string &program, const CommandInfo &top, const std::vector<CommandInfo> &commands)
{
    std::string names;
    for (const CommandInfo &c : commands)
        names += (names.empty() ? "" : " ") + c.name;
    const std::string fn = "_" + program;
    std::string s = "# bash completion for " + program + ", made by '" + program + " completion bash'\n" + fn +
                    "()\n"
                    "{\n"
                    "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                    "    local command= options= valued= i\n"
                    "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                    "        case ${COMP_WORDS[i]} in\n"
                    "            -*) ;;\n"
                    "            *) command=${COMP_WORDS[i]}; break ;;\n"
                    "        esac\n"
                    "    done\n"
                    "    case $command in\n"
                    "        '')\n"
                    "            if [[ $cur != -* ]]; then\n"
                    "                COMPREPLY=($(compgen -W '" +
                    names +
                    "' -- \"$cur\"))\n"
                    "                return\n"
                    "            fi\n"
                    "            options='" +
                    join_names(top.options, false) + "' ;;\n";
    for (const CommandInfo &c : commands)
        s += "        " + c.name + ")\n            options='" + join_names(c.options, false) + "'\n            valued='" +
             join_names(c.options, true) + "' ;;\n";
    s += "        *) return ;;\n"
         "    esac\n"
         "    case \" $valued \" in\n"
         "        *\" $prev \"*) return ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -o bashdefault -o default -F " +
         fn + " " + program + "\n";
    return s;
}

// ---- zsh ----------------------------------------------------------------------------
// A text inside single quotes.
std::string single_quoted(const std::string &text)
{
    std::string out;
    for (char ch : text)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out;
}

// A text inside an _arguments description ([...]) or message (:...:).
std::string argument_text(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '[' || ch == ']' || ch == ':' || ch == '\\')
            out += '\\';
        out += ch == '\n' ? ' ' : ch;
    }
    return single_quoted(out);
}

// One _arguments entry a line. `alone`: the option is given on its own
// (--help, --version), nothing after it.
std::string zsh_option_entries(const std::vector<OptionInfo> &options, const std::string &indent, bool alone = false)
{
    std::string s;
    for (const OptionInfo &o : options) {
        std::string entry;
        if (alone) {
            std::string braces;
            for (const std::string &n : o.names)
                braces += (braces.empty() ? "" : ",") + n;
            entry = o.names.size() == 1 ? "'(- :)" + braces : "'(- :)'{" + braces + "}'";
        } else if (o.names.size() == 1) {
            entry = "'" + o.names.front();
        } else {
            std::string all, braces;
            for (const std::string &n : o.names) {
                all += (all.empty() ? "" : " ") + n;
                braces += (braces.empty() ? "" : ",") + n;
            }
            entry = "'(" + all + ")'{" + braces + "}'";
        }
        entry += "[" + argument_text(o.description) + "]";
        if (!o.value.empty()) {
            const bool path = o.value.find("FILE") != std::string::npos || o.value.find("DIR") != std::string::npos;
            entry += ":" + argument_text(o.value) + (path ? ":_files" : ": ");
        }
        s += indent + entry + "' \\\n";
    }
    return s;
}

std::string zsh_script(const std::string &program, const CommandInfo &top, const std::vector<CommandInfo> &commands)
{
    const std::string fn = "_" + program;
    std::string s = "#compdef " + program + "\n# zsh completion for " + program + ", made by '" + program +
                    " completion zsh'\n" + fn +
                    "() {\n"
                    "    local curcontext=$curcontext state line ret=1\n"
                    "    _arguments -C \\\n";
    s += zsh_option_entries(top.options, "        ", true);
    s += "        '1:command:->command' \\\n"
         "        '*::argument:->argument' && ret=0\n"
         "    case $state in\n"
         "        command)\n"
         "            local -a commands=(\n";
    for (const CommandInfo &c : commands)
        s += "                '" + c.name + ":" + single_quoted(c.description) + "'\n";
    s += "            )\n"
         "            _describe -t commands '" +
         program +
         " command' commands && ret=0 ;;\n"
         "        argument)\n"
         "            curcontext=${curcontext%:*:*}:" +
         program +
         "-$words[1]:\n"
         "            case $words[1] in\n";
    for (const CommandInfo &c : commands) {
        s += "                " + c.name + ")\n                    _arguments \\\n";
        s += zsh_option_entries(c.options, "                        ");
        s += std::string("                        ") + (c.operands ? "'*:file:_files' " : "") + "&& ret=0 ;;\n";
    }
    s += "            esac ;;\n"
         "    esac\n"
         "    return ret\n"
         "}\n" +
         fn + " \"$@\"\n";
    return s;
}

} // namespace

std::string completion_script(const CLI::App &program, const std::string &shell)
{
    CommandInfo top;
    collect(program, top);
    const std::vector<CommandInfo> commands = commands_of(program);
    const std::string name = program.get_name().empty() ? "talven" : program.get_name();
    return shell == "zsh" ? zsh_script(name, top, commands) : bash_script(name, top, commands);
}

void setup(CLI::App &app, CompletionOptions &o)
{
    app.group(""); // hidden: for packagers and for whoever sets up a shell
    app.add_option("shell", o.shell, "the shell: bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));
    o.command = &app;
}

int run(const CompletionOptions &o)
{
    talven_core::standard_output().write(completion_script(*o.command->get_parent(), o.shell));
    return talven_core::kExitOk;
}

} // namespace talven_cli
