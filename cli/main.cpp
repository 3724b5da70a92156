// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// talven: the command-line companion of libtalven. Makes every kind of code as
// text, JSON, a terminal QR code or an SVG or PNG image; makes codes for a
// whole CSV or JSON Lines batch; inspects a code with the device decoder; and
// makes key files. Exit status: 0 done, 1 the work failed, 2 a usage or input
// error.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#ifdef TALVEN_HAVE_AUDIT
#include "audit.h"
#endif
#include "batch.h"
#include "completion.h"
#include "errors.h"
#include "generate.h"
#include "inspect.h"
#include "verify.h"
#include "keys.h"
#include "mbedtls_compat.h" // the version of the mbed TLS that runs
#include "io.h"
#include "platform.h"
#include "renderer.h"
#include "request.h"
#ifdef TALVEN_HAVE_SERVICE
#include "serve.h"
#endif
#include "talven.h"
#include "usage.h"

namespace talven_cli {
namespace {

// A command: its options are declared by setup(CLI::App &, Options &) and it
// runs as run(const Options &).
struct Command {
    const char *name;
    const char *description;
    std::function<std::function<int()>(CLI::App &)> declare; // returns the handler
};

template <class Options> Command command(const char *name, const char *description)
{
    return {name, description, [](CLI::App &app) -> std::function<int()> {
                auto options = std::make_shared<Options>();
                setup(app, *options);
                return [options] { return run(*options); };
            }};
}

// A command that makes codes of one kind: named and described by the kinds'
// table.
template <class Options> Command command(Kind kind)
{
    return command<Options>(kind_info(kind).name, kind_info(kind).command);
}

const Command kCommands[] = {
    command<Id4Options>(Kind::Id4),
    command<Id7Options>(Kind::Id7),
    command<LightOptions>(Kind::Light),
    command<SetKeyOptions>(Kind::SetKey),
    command<SetDefaultKeyOptions>(Kind::SetDefaultKey),
    command<AccessOptions>(Kind::Access),
    command<InspectOptions>("inspect", "decrypt a code and check it as a device does; exit 1 when a rule is broken"),
    command<BatchOptions>("batch", "codes for every row of a CSV or JSON Lines file"),
    command<VerifyOptions>("verify", "read a batch's output back: every code decrypted, checked as a device does "
                                     "and compared with its row; exit 1 on a mismatch"),
    command<KeygenOptions>("keygen", "a new random key file (mode 0600; never overwrites)"),
#ifdef TALVEN_HAVE_SERVICE
    command<ServeOptions>("serve", "codes over HTTP for the configured clients, each recorded in an audit trail"),
#endif
#ifdef TALVEN_HAVE_AUDIT
    command<AuditOptions>("audit", "verify the service's audit trail, or export its records as JSON Lines"),
#endif
    command<CompletionOptions>("completion", "a completion script for bash or zsh, on standard output"),
};

const char *const kFooter = "Keys are read from files or standard input, never from the command line.\n"
                            "Exit status: 0 done, 1 the work failed, 2 a usage or input error.";

std::string version_text()
{
    const std::string mbedtls = talven::mbed::version_text();
    return std::string("talven ") + TALVEN_VERSION_STRING + "\nmbed TLS " + mbedtls + "\ndefault key " +
           (has_default_key() ? key_fingerprint(qr_default_key) : std::string("none"));
}

// An error, a line for each of its faults (a configuration file may hold
// several), each line's control characters escaped.
void report(const std::string &context, std::string_view message)
{
    for (;;) {
        const size_t end = message.find('\n');
        std::fprintf(stderr, "%s: %s\n", context.c_str(), escape_controls(message.substr(0, end)).c_str());
        if (end == std::string_view::npos)
            return;
        message.remove_prefix(end + 1);
    }
}

int usage(const std::string &cmd, const std::string &message)
{
    std::fprintf(stderr, "%s: %s; see '%s --help'\n", cmd.c_str(), escape_controls(message).c_str(), cmd.c_str());
    return kExitUsage;
}

int run_main(int argc, char **argv)
{
    CLI::App app("talven: encrypted device codes from the command line", "talven");
    app.set_version_flag("--version", version_text,
                         "print the version, the mbed TLS version and the default key's fingerprint, and exit");
    app.require_subcommand(1);
    app.footer(kFooter);
    app.formatter(help_formatter()); // the commands take it from here
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    std::vector<std::pair<CLI::App *, std::function<int()>>> handlers;
    for (const Command &c : kCommands) {
        CLI::App *sub = app.add_subcommand(c.name, c.description);
        sub->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        sub->allow_extras(); // reported below, by name
        handlers.emplace_back(sub, c.declare(*sub));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        app.exit(e); // --help, --version
        finish_standard_output();
        return kExitOk;
    } catch (const CLI::ParseError &e) {
        if (argc < 2) {
            std::cerr << app.help();
            return kExitUsage;
        }
        const auto parsed = app.get_subcommands();
        const CLI::App *sub = parsed.empty() ? nullptr : parsed.front();
        return usage(sub == nullptr ? "talven" : "talven " + sub->get_name(), usage_message(e, sub, argc, argv));
    }
    CLI::App *sub = app.get_subcommands().front();
    const std::string context = "talven " + sub->get_name();
    auto extras = sub->remaining();
    extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
    if (!extras.empty())
        return usage(context, extras_message(extras, argc, argv));
    try {
        int status = kExitOk;
        for (auto &[app_of, handler] : handlers)
            if (app_of == sub)
                status = handler();
        finish_standard_output();
        return status;
    } catch (const UsageError &e) {
        if (!e.see_help) {
            report(context, e.message);
            return kExitUsage;
        }
        return usage(context, e.message);
    } catch (const Failure &e) {
        report(context, e.message);
        return kExitFailed;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", context.c_str());
        return kExitFailed;
    }
}

} // namespace
} // namespace talven_cli

int main(int argc, char **argv)
{
    using namespace talven_cli;
    platform::guard_standard_streams();
    // Started by the companion itself to draw images and sheets: see renderer.h.
    if (argc == 2 && std::strcmp(argv[1], kRendererArgument) == 0)
        return serve_renderer();
    try {
        platform::utf8_arguments(argc, argv);
        platform::protect_process();
        platform::watch_interrupts();
        return run_main(argc, argv);
    } catch (const Failure &e) {
        std::fprintf(stderr, "talven: %s\n", escape_controls(e.message).c_str());
    } catch (const UsageError &e) {
        std::fprintf(stderr, "talven: %s\n", escape_controls(e.message).c_str());
        return kExitUsage;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "talven: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "talven: internal error\n");
    }
    return kExitFailed;
}
