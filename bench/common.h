// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What the benchmark groups share: the context under test, the references'
// view of it, and helpers.
#pragma once

#include <mbedtls/aes.h>

#include <cstdint>

#include "qr_ctx.h" // the library's context record: the references use its AES state
#include "sample_keys.h"
#include "suite.h"
#include "talven.h"

namespace bench {

// The shared sample key, as a byte array.
inline constexpr const std::uint8_t *kKey = support::kSampleKey.data();

// A library context keyed with kKey (shared, only read by the benchmarks).
qr_ctx *ctx();

// The AES module's context inside a library context: a reference calls the
// module on the very round keys that the library call uses, so the two differ
// in the code between them and not in where their data sits in memory.
inline mbedtls_aes_context *module_view(const qr_ctx *c)
{
    return talven::aes_of(c);
}

// A fixed 48-byte plain record for the references to seal.
const qr_code &plain_record();

// Registers the benchmark `name` that makes one code per iteration with
// `make(text, n)` (n counts the codes made, to vary the input), and compares it with the sealing references under the targets
// for generators.
template <class Make>
void add_generator(const std::string &name, Make make)
{
    suite::add(name, [make](benchmark::State &state) {
        char text[QR_CODE_HEX_LEN];
        std::uint32_t n = 0;
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(make(text, n++));
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });
    suite::compare(name, "ref/mbedtls_cbc48+text", 1.10);
    suite::compare(name, "ref/openssl_evp_code", 0.70);
}

} // namespace bench
