// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * talven_device_mbedtls.c - the decoder's block function over mbed TLS.
 *
 * Kept apart from talven_device.c so that firmware with its own AES engine
 * builds the decoder without mbed TLS.
 */
#include "talven_device.h"

#include <mbedtls/aes.h>

int talven_dev_mbedtls_block(void *cipher, const uint8_t in[16], uint8_t out[16])
{
    return mbedtls_aes_crypt_ecb((mbedtls_aes_context *)cipher, MBEDTLS_AES_DECRYPT, in, out);
}
