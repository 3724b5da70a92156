// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "audit.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <ostream>
#include <streambuf>

#include "audit/audit.h" // the trail itself
#include "errors.h"
#include "io.h"

namespace talven_cli {

namespace {

// A stream over standard output's Sink: every write checked there.
class SinkBuffer : public std::streambuf {
public:
    explicit SinkBuffer(Sink &sink) : sink_(sink) {}

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            sink_.put(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        sink_.write(s, static_cast<size_t>(n));
        return n;
    }

private:
    Sink &sink_;
};

void where_option(CLI::App &app, AuditOptions &o)
{
    app.add_option("--audit", o.where, "the audit store: a file, sqlite:PATH or postgresql://...")
        ->required()
        ->type_name("WHERE");
}

} // namespace

void setup(CLI::App &app, AuditOptions &o)
{
    app.require_subcommand(1);
    o.verify = app.add_subcommand("verify", "check every chain of the audit; exit 1 naming the first broken link");
    where_option(*o.verify, o);
    o.export_ = app.add_subcommand("export", "the records of a time range as JSON Lines, oldest first");
    where_option(*o.export_, o);
    o.export_->add_option("--from", o.from, "the first time included (UTC: 2026-12-18 or 2026-12-18T10:11:12Z)")
        ->type_name("TIME");
    o.export_->add_option("--to", o.to, "the first time left out (UTC, as --from)")->type_name("TIME");
    for (CLI::App *sub : {o.verify, o.export_}) {
        sub->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        sub->allow_extras(false); // an unknown option is refused by the parser
    }
}

int run(const AuditOptions &o)
{
    try {
        if (o.verify->parsed()) {
            const talven_audit::Verdict v = talven_audit::verify(o.where);
            if (!v.ok) {
                std::fprintf(stderr, "talven audit verify: broken chain: %s\n", v.first_broken.c_str());
                return kExitFailed;
            }
            standard_output().write("verified " + std::to_string(v.records) + " records in " +
                                    std::to_string(v.chains) + (v.chains == 1 ? " chain\n" : " chains\n"));
            return kExitOk;
        }
        SinkBuffer buffer(standard_output());
        std::ostream out(&buffer);
        talven_audit::export_jsonl(o.where, o.from, o.to, out);
        return kExitOk;
    } catch (const talven_audit::Unavailable &e) {
        throw Failure{e.what()};
    }
}

} // namespace talven_cli
