// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// talven completion bash|zsh: a completion script for the shell, made from the
// commands and options that the program itself declares, so that it never
// falls behind them. Hidden from the help.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace talven_cli {

struct CompletionOptions {
    std::string shell;            // bash or zsh
    const CLI::App *command = {}; // this command; its parent is the whole program
};
void setup(CLI::App &app, CompletionOptions &o);
int run(const CompletionOptions &o);

// The script for the shell ("bash" or "zsh") over the program's commands,
// leaving out hidden ones.
std::string completion_script(const CLI::App &program, const std::string &shell);

} // namespace talven_cli
