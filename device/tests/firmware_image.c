// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * A minimal bare-metal image for scripts/firmware.sh, linked with -nostdlib,
 * --gc-sections and the compiler's helper library, so that its size counts
 * everything a firmware image would carry. Built twice: with TALVEN_IMAGE_DECODER
 * the entry point decodes a code and checks its calendar; without it, the same
 * image calls only the block function. The difference is what the decoder adds.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef TALVEN_IMAGE_DECODER
#include "talven_device.h"
#endif

/* The firmware's own C library: the three functions the decoder calls. This
   file is built with -fno-tree-loop-distribute-patterns, so that these loops
   do not turn into calls to themselves. */
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);

void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    while (n-- > 0)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    unsigned char *d = dst;
    while (n-- > 0)
        *d++ = (unsigned char)c;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = a, *y = b;
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

/* Stands in for the device's AES engine: the image measures the decoder, not an AES. */
static int engine_block(void *cipher, const uint8_t in[16], uint8_t out[16])
{
    const volatile uint8_t *key = cipher;
    for (int i = 0; i < 16; ++i)
        out[i] = (uint8_t)(in[i] ^ key[i]);
    return 0;
}

/* What a scanner read, and the engine's key: volatile, so that nothing folds. */
volatile char scanned[96];
volatile uint8_t engine_key[16];

int image_main(void);
int image_main(void)
{
    char text[96];
    for (int i = 0; i < 96; ++i)
        text[i] = scanned[i];
#ifdef TALVEN_IMAGE_DECODER
    talven_dev_code code;
    int reason = talven_dev_decode(text, sizeof text, engine_block, (void *)engine_key, &code, NULL);
    if (reason == TALVEN_DEV_OK)
        reason = talven_dev_check_calendar(&code);
    return reason + code.type;
#else
    uint8_t out[16];
    (void)engine_block((void *)engine_key, (const uint8_t *)text, out);
    return out[0];
#endif
}

void _start(void);
void _start(void)
{
    volatile int result = image_main();
    (void)result;
    for (;;) {
    }
}
