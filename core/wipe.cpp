// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "wipe.h"

#include <mbedtls/platform_util.h>

namespace talven_core {

void wipe(void *p, size_t size)
{
    if (p != nullptr && size != 0)
        mbedtls_platform_zeroize(p, size);
}

} // namespace talven_core
