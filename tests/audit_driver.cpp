// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Appends records to an audit store for the audit tests' scripts, which check
// the store with its own tools (sqlite3, psql) and the companion's verify.
//   audit_driver WHERE INSTANCE load RECORDS THREADS
//       appends RECORDS records from THREADS threads at once, then prints
//       "records R commits C"; exit 3 when the store was unavailable.
//   audit_driver WHERE INSTANCE lines
//       one command a line on standard input, one answer a line:
//       "append" -> "ok SEQ" or "unavailable", "ready" -> "ready" or "not ready".
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit.h"
#include "errors.h"

namespace {

talven_audit::Entry entry(long n)
{
    talven_audit::Entry e;
    // Quotes, a backslash, a control character and non-ASCII text: the
    // canonical text's escapes are part of the chain.
    e.client = n % 3 == 0 ? "front desk" : n % 7 == 0 ? "back\\office\x01" : "bookings \"east\"";
    e.kind = n % 2 == 0 ? "access" : "id4";
    e.request_id = "r-" + std::to_string(n);
    e.fields_json = R"({"room":")" + std::to_string(100 + n % 50) + R"(","note":"caf\u00e9 \u2603"})";
    e.issued = n % 5 != 0;
    e.reason = e.issued ? "" : "valid_to: before valid_from";
    e.key_fingerprint = "sha256:0011aabb";
    e.code_sha256 = e.issued ? std::string(64, "0123456789abcdef"[n % 16]) : "";
    return e;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    try {
        auto store = talven_audit::open(argv[1], argv[2]);
        const std::string mode = argv[3];
        if (mode == "load" && argc == 6) {
            const long records = std::atol(argv[4]), threads = std::atol(argv[5]);
            std::atomic<long> next{0}, done{0}, unavailable{0};
            std::vector<std::thread> pool;
            for (long t = 0; t < threads; ++t)
                pool.emplace_back([&] {
                    for (long n; (n = next++) < records;) {
                        try {
                            store->append(entry(n));
                            ++done;
                        } catch (const talven_audit::Unavailable &) {
                            ++unavailable;
                        }
                    }
                });
            for (auto &t : pool)
                t.join();
            std::printf("records %ld commits %lld\n", done.load(), static_cast<long long>(store->commits()));
            return unavailable != 0 ? 3 : 0;
        }
        if (mode == "lines") {
            long n = 0;
            for (std::string line; std::getline(std::cin, line);) {
                if (line == "append") {
                    try {
                        const std::int64_t seq = store->append(entry(n++)).seq;
                        std::cout << "ok " << seq << std::endl;
                    } catch (const talven_audit::Unavailable &) {
                        std::cout << "unavailable" << std::endl;
                    }
                } else if (line == "ready") {
                    std::cout << (store->ready() ? "ready" : "not ready") << std::endl;
                }
            }
            return 0;
        }
        return 2;
    } catch (const talven_audit::Unavailable &e) {
        std::fprintf(stderr, "audit_driver: %s\n", e.what());
        return 3;
    } catch (const talven_core::UsageError &e) {
        std::fprintf(stderr, "audit_driver: %s\n", e.message.c_str());
        return 2;
    }
}
