// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * The reference of the batch benchmark: the library alone making the codes of
 * identifiers 1 to N (qr_GenId4) and writing their texts, one per line, to a
 * file through a buffered stream.
 *   batch_reference KEYFILE N OUTPUT
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "talven.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: batch_reference KEYFILE N OUTPUT\n");
        return 2;
    }
    char hex[33] = {0};
    FILE *kf = fopen(argv[1], "r");
    if (kf == NULL || fread(hex, 1, 32, kf) != 32) {
        fprintf(stderr, "batch_reference: cannot read the key file\n");
        return 2;
    }
    fclose(kf);
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        key[i] = (uint8_t)strtoul(pair, NULL, 16);
    }
    const unsigned long n = strtoul(argv[2], NULL, 10);
    FILE *out = fopen(argv[3], "wb");
    qr_ctx *ctx = qr_new_ctx(key);
    if (out == NULL || ctx == NULL) {
        fprintf(stderr, "batch_reference: cannot start\n");
        return 1;
    }
    static char buffer[1 << 16];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    char line[QR_CODE_HEX_LEN + 1];
    line[QR_CODE_HEX_LEN] = '\n';
    for (unsigned long id = 1; id <= n; ++id) {
        if (qr_GenId4(ctx, (uint32_t)id, line) != QR_OK || fwrite(line, 1, sizeof line, out) != sizeof line) {
            fprintf(stderr, "batch_reference: failed at %lu\n", id);
            return 1;
        }
    }
    qr_delete_ctx(ctx);
    if (fclose(out) != 0) {
        fprintf(stderr, "batch_reference: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
