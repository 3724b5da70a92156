// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The service: codes over HTTP from a process that holds the key (a key file
// in memory or a key in a token), for the clients its configuration names,
// with one audit record per decided request. A front end over the core, like
// the companion's commands: it takes a typed configuration and parses no
// command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace talven_service {

// A client: who may ask, how it proves it, what it may ask for, and how fast.
struct Client {
    std::string name;
    // SHA-256 of its bearer token (the token itself is never kept).
    std::optional<std::array<uint8_t, 32>> token_sha256;
    // Its TLS client certificate: the SHA-256 of its DER form, or its subject
    // (the distinguished name as GnuTLS writes it, "CN=booking,O=Example").
    std::optional<std::array<uint8_t, 32>> cert_sha256;
    std::string cert_subject;
    std::set<std::string> kinds; // the kinds it may issue
    bool inspect = false;        // may inspect codes
    double rate = 10;            // requests per second (token bucket)
    double burst = 20;           // the bucket's size
};

// What the configuration file may change while the service runs (SIGHUP).
struct Limits {
    uint64_t body_bytes = 64 * 1024;          // POST /v1/codes and /v1/inspect
    // POST /v1/codes/batch: the body, read and decided as it arrives, and
    // its answers, kept on disk (encrypted) until the body has been read.
    uint64_t batch_bytes = uint64_t{1} << 30;
    uint64_t spool_bytes = uint64_t{4} << 30;
};

struct ClientsConfig {
    std::vector<Client> clients;
    // The client that a request over the Unix socket is, when it shows no
    // credential (empty: none; see Options::unix_group).
    std::string unix_client;
    Limits limits;
};

// Reads the configuration file; every fault goes to `faults` as one line
// ("FILE: clients[2].token_sha256: expected 64 hex digits"). The result is
// usable only when `faults` is empty.
ClientsConfig load_config(const std::string &path, std::vector<std::string> &faults);

// How the service is started (the command line's part).
struct Options {
    std::string config;       // the configuration file (clients, limits)
    std::string key_file;     // the context key in a file, or
    std::string key_uri;      // pkcs11:... the context key in a token
    std::string pkcs11_module;
    std::string new_key_into; // pkcs11:... where setkey requests draw their new keys
    std::string audit = "talven-audit.sqlite";
    std::string instance;     // the audit chain's name (default: host name and port)
    std::string listen;       // "ADDRESS:PORT" (port 0: any free port); empty: no TCP
    std::string unix_path;    // a Unix socket; empty: none
    std::string unix_group;   // the group that alone may use the Unix socket
    std::string tls_cert, tls_key, tls_client_ca;
    bool insecure_local = false; // plain HTTP on a loopback address
    std::string port_file;       // where the bound port is written once listening
    unsigned threads = 8;
    unsigned connection_limit = 1000;
    unsigned per_ip_limit = 64;
    unsigned connection_timeout = 30; // seconds of silence before a connection is closed
    size_t connection_memory = 32 * 1024;
    size_t sessions = 4; // sealers in the pool (token sessions)
};

// Runs the service until SIGTERM or SIGINT; SIGHUP reloads the configuration
// file. Returns the exit status. Faults at start throw UsageError (a bad
// option or configuration) or Failure.
int serve(const Options &options);

} // namespace talven_service
