// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/* Makes a context and prints a few device codes, one per line. */
#include <stdio.h>
#include <string.h>

#include "talven.h"

static void print_code(const char *what, int status, const char text[QR_CODE_HEX_LEN])
{
    if (status != QR_OK) {
        printf("%-12s failed with status %d\n", what, status);
        return;
    }
    printf("%-12s %.*s\n", what, QR_CODE_HEX_LEN, text);
}

int main(void)
{
    /* Codes sealed under the deployment's default key; qr_new_ctx takes a key of
       the caller's own instead. */
    static const uint8_t new_key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    char text[QR_CODE_HEX_LEN];
    qr_useracc access;
    qr_ctx *ctx = qr_new_default_ctx();
    if (ctx == NULL) {
        fputs("out of memory\n", stderr);
        return 1;
    }

    print_code("id4 7", qr_GenId4(ctx, 7, text), text);
    print_code("id4 4242", qr_GenId4(ctx, 4242, text), text);
    print_code("id7 515", qr_GenId7(ctx, 515, text), text);
    print_code("id7 max", qr_GenId7(ctx, 0x00FFFFFFFFFFFFFFull, text), text);
    print_code("light", qr_GenLightConf(ctx, 3, 250, 2, text), text);
    /* Hands new_key to a device, sealed under the context's (default) key. */
    print_code("set key", qr_GenSetAesKey(ctx, new_key, text), text);
    print_code("default key", qr_GenSetDefaultAesKey(ctx, text), text);

    /* An access code: date-times and times of day as text, four 16-bit values. */
    memset(&access, 0, sizeof access);
    strcpy(access.datetime1, "2024-03-01T08:00:00");
    strcpy(access.datetime2, "2024-12-31T23:59:59");
    strcpy(access.time1, "08:00:00");
    strcpy(access.time2, "18:30:00");
    access.value1 = 1;
    access.value2 = 258;
    access.value3 = 0;
    access.value4 = 65535;
    print_code("access 7", qr_GenAccess(ctx, 7, &access, text), text);

    qr_delete_ctx(ctx);
    return 0;
}
