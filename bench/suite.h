// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The benchmark suite's bookkeeping: which library figure is compared with
// which reference, the target of each comparison, and the heap allocations
// each benchmark may make per operation.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "alloc_count.h"

namespace suite {

// One row of the ratio table: `lib` time per operation over `ref` time per
// operation, which should come out at most `max_ratio` (0: shown, no target).
struct Comparison {
    std::string lib;
    std::string ref;
    double max_ratio;
};

// A throughput row: `many` operations per second over `one` operations per
// second, which should come out at least `min_ratio`.
struct Scaling {
    std::string many;
    std::string one;
    double min_ratio;
};

std::vector<Comparison> &comparisons();
std::vector<Scaling> &scalings();

inline void compare(const std::string &lib, const std::string &ref, double max_ratio = 0)
{
    comparisons().push_back({lib, ref, max_ratio});
}

inline void scale(const std::string &many, const std::string &one, double min_ratio)
{
    scalings().push_back({many, one, min_ratio});
}

// Heap allocations per operation that a benchmark is allowed (and expected)
// to make; every benchmark not listed here must make none.
struct AllocExpectation {
    std::string name;
    double per_op;
};
std::vector<AllocExpectation> &alloc_expectations();

inline void expect_allocs(const std::string &name, double per_op)
{
    alloc_expectations().push_back({name, per_op});
}

// A stack shift for the next run of a benchmark: a multiple of 16 below 4 KiB,
// drawn afresh for every run.
std::size_t next_stack_shift();

// Runs `body` once per iteration and records the heap allocations that the
// iterations made, per iteration, as the counter "allocs".
//
// Each run starts at a different stack depth. Where a call's stack buffers
// fall relative to its heap data (4 KiB aliasing) moves its time by several
// percent; drawn afresh for every repetition, the placement averages out of
// the medians instead of favouring whichever of two calls nests deeper.
template <class Body>
void timed(benchmark::State &state, Body &&body)
{
    auto *shift = static_cast<volatile char *>(__builtin_alloca(next_stack_shift() + 1));
    shift[0] = 0;
    const unsigned long long before = talven_bench_allocations();
    for (auto _ : state)
        body();
    const unsigned long long made = talven_bench_allocations() - before;
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

// Registers a benchmark under `name` (a plain function or a lambda).
template <class Fn>
benchmark::internal::Benchmark *add(const std::string &name, Fn fn)
{
    return benchmark::RegisterBenchmark(name.c_str(), fn);
}

// The groups of benchmarks, registered by main.
void register_codes();
void register_block_cipher();
void register_access();
void register_aesni_floor(); // x86-64 with AES-NI; otherwise registers nothing
void register_device(); // when the device decoder is built (TALVEN_BENCH_DEVICE)

} // namespace suite
