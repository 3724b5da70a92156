// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "secret.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "wipe.h"

namespace talven_core {

namespace {

// Each block starts with its room, so that it can be wiped whole. It grows by
// doubling: a library that grows its buffer a little at a time (libcsv adds
// 128 bytes) moves it only now and then.
constexpr size_t kHead = alignof(std::max_align_t);

size_t &room_of(void *p) { return *reinterpret_cast<size_t *>(static_cast<char *>(p) - kHead); }

} // namespace

void *secret_realloc(void *p, size_t size)
{
    const size_t room = p == nullptr ? 0 : room_of(p);
    if (size <= room)
        return p;
    const size_t grown = std::max(size, 2 * room);
    void *block = std::malloc(kHead + grown);
    if (block == nullptr)
        return nullptr; // the old block stays, as realloc() leaves it
    void *q = static_cast<char *>(block) + kHead;
    room_of(q) = grown;
    if (p != nullptr) {
        std::memcpy(q, p, room);
        secret_free(p);
    }
    return q;
}

void secret_free(void *p)
{
    if (p == nullptr)
        return;
    wipe(p, room_of(p));
    std::free(static_cast<char *>(p) - kHead);
}

} // namespace talven_core
