// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/* The public header compiles as strict C99 and its declarations are usable from C. */
#include <string.h>

#include "talven.h"

int talven_header_c_check(void);

// Runs the declared calls in sequence on one context and adds up their results; -1 means that no
// context could be created.
int talven_header_c_check(void)
{
    qr_code rec = {{'P', 'R', 'S', 'Q'}, 0u, QR_TYPE_ID4, 0u, {0u}};
    char text[QR_CODE_HEX_LEN];
    qr_useracc user;
    qr_configacc config;
    qr_ctx *ctx = qr_new_default_ctx();
    int status;
    if (ctx == NULL)
        return -1;
    status = qr_code_encypt(ctx, &rec, &rec);
    {
        // 32 bytes because the 256-bit decryption key reads them all; the 128-bit key takes the
        // first 16.
        unsigned char key[32] = {0}, block[16] = {0}, iv[16] = {0};
        int iv_off = 0;
        status += aes_setkey_enc(ctx, key, 128);
        status += aes_crypt_ecb(ctx, QR_AES_ENCRYPT, block, block);
        status += aes_crypt_cbc(ctx, QR_AES_ENCRYPT, 16, iv, block, block);
        status += aes_crypt_cfb128(ctx, QR_AES_DECRYPT, 16, &iv_off, iv, block, block);
        status += aes_setkey_dec(ctx, key, 256);
    }
    qr_code_to_hex(&rec, text);

    memset(&user, 0, sizeof user);
    // The conversion writes config only if every field scans, so the day read at the end needs
    // this zeroing.
    memset(&config, 0, sizeof config);
    // Assigning checks that the pointer is writable from C; the change is process-wide and
    // outlasts this function.
    TIMEFORMAT = "%2u.%2u.%2u";
    status += qr_useracc_to_configacc(&user, &config);
    status += qr_GenAccess(ctx, 7u, &user, text);
    status += qr_GenLightConf(ctx, 3u, 250u, 2u, text);
    status += qr_GenSetAesKey(ctx, qr_default_key, text) + qr_GenSetDefaultAesKey(ctx, text);
    qr_delete_ctx(ctx);
    // Not a pass or fail code: the default DATETIMEFORMAT alone adds 23.
    return status + QR_AES_KEY_LEN + (int)qr_default_key[0] + config.datetime1.date.day
        + (int)strlen(DATETIMEFORMAT);
}
