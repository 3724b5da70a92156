// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * Counts heap allocations made anywhere in the benchmark process, the library
 * included: this program defines the allocation functions, so the dynamic
 * linker binds every caller to these, and they forward to the C library's own
 * allocator. Linux (glibc) only.
 */
#include <errno.h>
#include <stddef.h>

#include "alloc_count.h"

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

static unsigned long long allocations;

static void count_one(void)
{
    __atomic_fetch_add(&allocations, 1ull, __ATOMIC_RELAXED);
}

unsigned long long talven_bench_allocations(void)
{
    return __atomic_load_n(&allocations, __ATOMIC_RELAXED);
}

void *malloc(size_t size)
{
    count_one();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    count_one();
    return __libc_calloc(count, size);
}

void *realloc(void *ptr, size_t size)
{
    count_one();
    return __libc_realloc(ptr, size);
}

void *memalign(size_t alignment, size_t size)
{
    count_one();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    count_one();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p;
    count_one();
    p = __libc_memalign(alignment, size);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}
