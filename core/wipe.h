// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The one way to erase key material and decrypted records. Only the types of
// secret.h call it: code that holds a secret holds it in one of them.
#pragma once

#include <cstddef>

namespace talven_core {

// Overwrites `size` bytes at `p` with zeros in a way the compiler keeps.
void wipe(void *p, size_t size);

} // namespace talven_core
