// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "serve.h"

#include <CLI/CLI.hpp>

#include "token.h"
#include "usage.h"

namespace talven_cli {

// Declares the command line of the HTTP service and hands the result to it. Most options write
// straight into the talven_service::Options inside ServeOptions. The key file, key URI and module
// are held apart as optionals, and run() copies them over just before it calls serve(). So setup()
// comes first, then the parse, then run(), with the same ServeOptions alive throughout.
void setup(CLI::App &app, ServeOptions &o)
{
    // A reference, so that parsed values land in o.service; a copy would be lost when setup()
    // returns.
    talven_service::Options &s = o.service;
    // For a missing required option, usage_message() puts the description after "expected":
    // "--config: missing; expected the clients and limits: ...". The wording has to read well
    // there too.
    app.add_option("--config", s.config, "the clients and limits: a JSON file (reread on SIGHUP)")
        ->type_name("FILE")
        ->required();
    CLI::Option *file =
        app.add_option("-k,--key-file", o.key_file, "the context key: 32 hex digits in FILE")->type_name("FILE");
    // Declared here and not through the KeyOptions setup(), which would also add --default-key and
    // --verbose to this command.
    CLI::Option *uri = checked(app.add_option("--key", o.key_uri,
                                              "the context key in a PKCS#11 token: pkcs11:token=...;object=...?pin-source=FILE")
                                   ->type_name("URI"),
                               [](std::string &text) -> std::string {
                                   return is_token_uri(text) ? ""
                                                             : "expected a PKCS#11 URI (pkcs11:...); a key file goes "
                                                               "to --key-file";
                               });
    // Refuses both together. Giving neither breaks no rule here, and run() then passes on two
    // empty strings.
    excludes(file, uri, "--key-file FILE or --key pkcs11:...: give exactly one of them");
    needs(add_module_option(app, o.module), uri, "--pkcs11-module: only with --key pkcs11:...");
    // checked() returns the option it was given, so the same option can go on into needs() as the
    // one that depends on --key.
    needs(checked(app.add_option("--new-key-into", s.new_key_into,
                                 "setkey requests draw their new keys into this token (pkcs11:...), each an object "
                                 "named by the request's new_key")
                      ->type_name("URI"),
                  [](std::string &text) -> std::string {
                      return is_token_uri(text) ? "" : "expected a PKCS#11 URI (pkcs11:...)";
                  }),
          uri, "--new-key-into: only with --key pkcs11:...");
    // From here to --port-file the options have no value check and no rule tying one to another:
    // text such as ADDRESS:PORT reaches serve() as typed.
    app.add_option("--audit", s.audit,
                   "the audit store: a SQLite file (default talven-audit.sqlite) or postgresql://...")
        ->type_name("WHERE");
    app.add_option("--instance", s.instance, "this instance's audit chain (default: host name and process id)")
        ->type_name("NAME");
    app.add_option("--listen", s.listen, "TCP address and port, 127.0.0.1:8443 ([::1]:8443; port 0: any free port)")
        ->type_name("ADDRESS:PORT");
    app.add_option("--unix", s.unix_path, "a Unix socket to listen on")->type_name("PATH");
    app.add_option("--unix-group", s.unix_group, "the group that alone may use the Unix socket (mode 0660)")
        ->type_name("GROUP");
    app.add_option("--tls-cert", s.tls_cert, "the server's certificate (PEM)")->type_name("FILE");
    app.add_option("--tls-key", s.tls_key, "the server certificate's private key (PEM)")->type_name("FILE");
    app.add_option("--tls-client-ca", s.tls_client_ca, "the CA that signs client certificates (PEM)")
        ->type_name("FILE");
    app.add_flag("--insecure-local", s.insecure_local, "plain HTTP, on a loopback address only");
    app.add_option("--port-file", s.port_file, "write the bound TCP port there once listening")->type_name("FILE");
    // The defaults named in these descriptions are not set here; they are whatever
    // talven_service::Options starts with, so a changed default needs its help text changed as
    // well. number_in() takes hexadecimal too: "0x10" gives 16 threads, while 0 is refused.
    checked(app.add_option("--threads", s.threads, "threads deciding requests at once (default 8; half as many event loops, 2 to 8)")->type_name("N"),
            number_in(1, 1024, "a number from 1 to 1024"));
    checked(app.add_option("--sessions", s.sessions, "sealers working at once: token sessions (default 4)")
                ->type_name("N"),
            number_in(1, 64, "a number from 1 to 64"));
    checked(app.add_option("--max-connections", s.connection_limit, "connections at once (default 1000)")
                ->type_name("N"),
            number_in(1, 100000, "a number from 1 to 100000"));
    checked(app.add_option("--max-connections-per-ip", s.per_ip_limit, "connections at once from one address (default 64)")
                ->type_name("N"),
            number_in(1, 100000, "a number from 1 to 100000"));
    // The lower bound of 1 means that 0 cannot be used to ask for no timeout.
    checked(app.add_option("--timeout", s.connection_timeout, "seconds of silence before a connection is closed (default 30)")
                ->type_name("SECONDS"),
            number_in(1, 3600, "a number from 1 to 3600"));
}

int run(const ServeOptions &o)
{
    // `o` is const, so the three separate values are filled into a copy.
    talven_service::Options s = o.service;
    // These assignments overwrite whatever o.service held in the three fields. After a successful
    // parse at most one of key_file and key_uri was given.
    s.key_file = o.key_file.value_or("");
    s.key_uri = o.key_uri.value_or("");
    s.pkcs11_module = o.module.value_or("");
    return talven_service::serve(s);
}

} // namespace talven_cli
