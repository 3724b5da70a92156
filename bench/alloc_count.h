// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/* Heap allocations counted in this process so far (see alloc_count.c). */
#ifndef TALVEN_BENCH_ALLOC_COUNT_H
#define TALVEN_BENCH_ALLOC_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned long long talven_bench_allocations(void);

#ifdef __cplusplus
}
#endif

#endif
