// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Shared by the fuzz targets: reading typed values from the fuzzer's bytes, a
// fixed context, and a check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sample_keys.h"
#include "talven.h"

namespace fuzz {

// Consumes the fuzzer's input front to back; past its end every value is 0.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}

    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    void bytes(void *out, std::size_t n)
    {
        if (n == 0)
            return;
        const std::size_t k = n < left() ? n : left();
        std::memcpy(out, p_, k);
        std::memset(static_cast<std::uint8_t *>(out) + k, 0, n - k);
        p_ += k;
    }
    template <class T> T take()
    {
        std::uint8_t b[sizeof(T)];
        bytes(b, sizeof b);
        std::uint64_t v = 0;
        for (std::size_t i = sizeof b; i-- > 0;)
            v = v << 8 | b[i];
        return static_cast<T>(v);
    }

private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};

// A context under the shared sample key, made once and kept for the whole run.
inline const std::uint8_t *const kKey = support::kSampleKey.data();
inline const qr_ctx *shared_ctx()
{
    static qr_ctx *const ctx = qr_new_ctx(kKey);
    return ctx;
}

#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

} // namespace fuzz
