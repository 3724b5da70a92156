// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * talven_device.h - the device side of libtalven codes: a portable decoder.
 *
 * A code is 96 hexadecimal characters that stand for a 48-byte record sealed
 * with AES-128-CBC from an all-zero IV. The decoder turns the text back into
 * bytes, decrypts them through a single-block AES decrypt function that the
 * caller supplies (a hardware engine, mbed TLS, anything else), applies the
 * acceptance rules and reads the record into a typed result.
 *
 * The decoder is C99 and uses no heap, no global or static state and nothing of
 * the C library beyond memcpy, memset and memcmp; its stack use is fixed. It
 * compiles as it is for bare-metal targets (talven_device.c alone). The mbed TLS
 * adapter, talven_dev_mbedtls_block, lives in a source file of its own
 * (talven_device_mbedtls.c) so that firmware builds need not carry it.
 *
 * Acceptance rules, each with its reason code (the first rule broken is the one
 * reported; rules 1-11 are checked in this order):
 *   1  TALVEN_DEV_ERR_TEXT_LENGTH  the text is not exactly 96 characters
 *   2  TALVEN_DEV_ERR_TEXT_DIGIT   a character is not a hex digit (0-9, A-F, a-f)
 *   3  TALVEN_DEV_ERR_CIPHER       the block decrypt function reported failure
 *   4  TALVEN_DEV_ERR_MAGIC        bytes 0-3 are not "PRSQ"
 *   5  TALVEN_DEV_ERR_TYPE         byte 8 is not a known type (0-4)
 *   6  TALVEN_DEV_ERR_LEN          byte 9 is not the type's length (16 key change,
 *                                  7 for a 7-byte identifier, 0 otherwise)
 *   7  TALVEN_DEV_ERR_IDENT        bytes 4-7 are not A5 A5 A5 A5 (key change) or
 *                                  5A 5A 5A 5A (light), or, for a 7-byte
 *                                  identifier, do not repeat bytes 10-13
 *   8  TALVEN_DEV_ERR_MODE         light mode (byte 10) is not 1, 2 or 3
 *   9  TALVEN_DEV_ERR_LEVEL        light level (byte 11) is not 0, 1 or 2
 *  10  TALVEN_DEV_ERR_VALUE        light value (bytes 12-13) is not 100-500 in
 *                                  mode 3, or not 0 in modes 1 and 2
 *  11  TALVEN_DEV_ERR_NONZERO      a byte that the type does not set is not 0
 *                                  (padding, and the reserved bytes of an access
 *                                  record: 17, 25, 29, 33, 42-43)
 *  12  TALVEN_DEV_ERR_CALENDAR     (asked for separately) an access date-time or
 *                                  time of day is not a real calendar moment
 *
 * Codes are confidential but not authenticated: the rules catch most edits of
 * a code's text, not all of them. Codes are deterministic and carry no counter
 * or time of issue, so a device cannot tell a replayed code from a fresh one.
 */
#ifndef TALVEN_DEVICE_H
#define TALVEN_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes and record constants ----------------------------------------- */
#define TALVEN_DEV_TEXT_LEN  96 /**< characters in a code's text */
#define TALVEN_DEV_CODE_LEN  48 /**< bytes in a record, plain or sealed */
#define TALVEN_DEV_BLOCK_LEN 16 /**< bytes in one AES block */
#define TALVEN_DEV_KEY_LEN   16 /**< bytes in a carried AES-128 key */

/** Record types (byte 8), the same numbers as the library's QR_TYPE_*. */
#define TALVEN_DEV_TYPE_SETKEY 0 /**< key change: carries a 16-byte key */
#define TALVEN_DEV_TYPE_LIGHT  1 /**< light configuration: mode, level, value */
#define TALVEN_DEV_TYPE_ID4    2 /**< 4-byte identifier */
#define TALVEN_DEV_TYPE_ID7    3 /**< 7-byte identifier */
#define TALVEN_DEV_TYPE_ACCESS 4 /**< access: identifier word and access record */

/** Reason codes: 0 for an accepted code, otherwise the number of the first
 *  acceptance rule broken (see the list at the top of this file). The
 *  functions below return one; it is an int in size and value. */
typedef enum talven_dev_reason {
    TALVEN_DEV_OK = 0,
    TALVEN_DEV_ERR_TEXT_LENGTH = 1,
    TALVEN_DEV_ERR_TEXT_DIGIT = 2,
    TALVEN_DEV_ERR_CIPHER = 3,
    TALVEN_DEV_ERR_MAGIC = 4,
    TALVEN_DEV_ERR_TYPE = 5,
    TALVEN_DEV_ERR_LEN = 6,
    TALVEN_DEV_ERR_IDENT = 7,
    TALVEN_DEV_ERR_MODE = 8,
    TALVEN_DEV_ERR_LEVEL = 9,
    TALVEN_DEV_ERR_VALUE = 10,
    TALVEN_DEV_ERR_NONZERO = 11,
    TALVEN_DEV_ERR_CALENDAR = 12,
    /* Not a reason: it keeps the enumeration a signed int on every ABI (the
     * ARM one for bare metal would otherwise store it in a byte), so that the
     * functions returning it return an int as they always have. */
    TALVEN_DEV_REASON_AS_INT_ = -0x7FFFFFFF - 1
} talven_dev_reason;

/* ---- the typed result ----------------------------------------------------- */

/** A time of day as the record stores it (bytes: second, minute, hour, 0). */
typedef struct talven_dev_time {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} talven_dev_time;

/** A calendar date-time (bytes: day, month, year low, year high, then a time). */
typedef struct talven_dev_datetime {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    talven_dev_time time;
} talven_dev_datetime;

/** Fields of a light configuration record (bytes 10-13). */
typedef struct talven_dev_light {
    uint8_t mode;   /**< 1, 2 or 3 */
    uint8_t level;  /**< 0, 1 or 2 */
    uint16_t value; /**< 100-500 in mode 3, 0 in modes 1 and 2 */
} talven_dev_light;

/** Fields of an access record (bytes 10-41). */
typedef struct talven_dev_access {
    talven_dev_datetime datetime1; /**< bytes 10-17 */
    talven_dev_datetime datetime2; /**< bytes 18-25 */
    talven_dev_time time1;         /**< bytes 26-29 */
    talven_dev_time time2;         /**< bytes 30-33 */
    uint16_t value[4];             /**< bytes 34-41: value1 to value4 */
} talven_dev_access;

/**
 * A decoded code. Only the members of the record's type carry data; all others
 * are 0. A carried key is never placed here: it goes only into the key buffer
 * that the caller passes to talven_dev_parse or talven_dev_decode.
 */
typedef struct talven_dev_code {
    uint8_t type;   /**< byte 8, TALVEN_DEV_TYPE_* */
    uint8_t len;    /**< byte 9 */
    uint16_t at;    /**< where the reported rule broke: the record byte for
                         rules 4-11, the text position for rule 2, the text
                         length (capped at 65535) for rule 1, 0 otherwise */
    uint32_t ident; /**< bytes 4-7, little-endian */
    uint64_t id;    /**< the identifier: ident for a 4-byte identifier, bytes
                         10-16 for a 7-byte identifier, 0 for other types */
    talven_dev_light light;   /**< type TALVEN_DEV_TYPE_LIGHT */
    talven_dev_access access; /**< type TALVEN_DEV_TYPE_ACCESS; also ident */
} talven_dev_code;

/* ---- the block cipher ------------------------------------------------------ */

/**
 * Single-block AES-128 decryption supplied by the caller.
 * cipher: the caller's own state (a key schedule, a hardware handle), passed
 *         through unchanged.
 * in:     16 sealed bytes, read only.
 * out:    16 writable bytes for the decrypted block; never overlaps in.
 * Returns 0 on success; any other value makes the decoder stop with
 * TALVEN_DEV_ERR_CIPHER.
 */
typedef int (*talven_dev_block_fn)(void *cipher, const uint8_t in[16], uint8_t out[16]);

/**
 * The mbed TLS adapter, a talven_dev_block_fn: cipher is an mbedtls_aes_context *
 * keyed for decryption with mbedtls_aes_setkey_dec(ctx, key, 128). Returns what
 * mbedtls_aes_crypt_ecb returns (0 on success). Defined in
 * talven_device_mbedtls.c, which needs mbed TLS; talven_device.c does not.
 */
int talven_dev_mbedtls_block(void *cipher, const uint8_t in[16], uint8_t out[16]);

/* ---- the steps ------------------------------------------------------------- */

/**
 * Text to bytes.
 * text:     text_len characters, read only; an embedded NUL is an ordinary
 *           (non-hex) character. text may be NULL when text_len is 0.
 * sealed:   48 writable bytes.
 * Accepts exactly 96 hexadecimal digits, upper or lower case, two per byte,
 * high nibble first. Returns TALVEN_DEV_OK and writes all 48 bytes of sealed;
 * or TALVEN_DEV_ERR_TEXT_LENGTH / TALVEN_DEV_ERR_TEXT_DIGIT and writes nothing.
 */
talven_dev_reason talven_dev_text_to_bytes(const char *text, size_t text_len, uint8_t sealed[48]);

/**
 * AES-128-CBC decryption from an all-zero IV: three blocks, no padding.
 * decrypt, cipher: the block function and its state (see talven_dev_block_fn).
 * sealed:  48 bytes, read only.
 * plain:   48 writable bytes; may be the same buffer as sealed (in place).
 * Returns TALVEN_DEV_OK with all 48 bytes of plain written, or
 * TALVEN_DEV_ERR_CIPHER when the block function fails; all 48 bytes of plain
 * are then set to 0 (in place, the sealed bytes are gone too).
 * The plain record may carry a key: the caller wipes plain when done.
 */
talven_dev_reason talven_dev_decrypt(talven_dev_block_fn decrypt, void *cipher,
                                     const uint8_t sealed[48], uint8_t plain[48]);

/**
 * Acceptance rules 4-11 on a plain record, and the reading of its fields.
 * plain: 48 bytes, read only.
 * code:  written in full (every member; members of other types set to 0),
 *        from the record's bytes as far as the type is known, even when a rule
 *        is broken, so that a tool can show what the record holds; code->at
 *        names the byte that broke the rule. Use the fields only on
 *        TALVEN_DEV_OK.
 * key:   NULL, or 16 writable bytes: for an accepted key-change record the
 *        carried key is copied here; on any other result, or for another type,
 *        nothing is written.
 * Returns TALVEN_DEV_OK or the reason of the first rule broken (4-11).
 */
talven_dev_reason talven_dev_parse(const uint8_t plain[48], talven_dev_code *code, uint8_t key[16]);

/**
 * Rules 4-11 only: returns what talven_dev_parse would, writing nothing.
 */
talven_dev_reason talven_dev_check(const uint8_t plain[48]);

/**
 * Sealed bytes to fields: talven_dev_decrypt, then talven_dev_parse, in a
 * 48-byte stack buffer that is wiped before return.
 * code is written in full: on TALVEN_DEV_ERR_CIPHER it is all 0; otherwise as
 * talven_dev_parse writes it. key as for talven_dev_parse.
 */
talven_dev_reason talven_dev_decode_bytes(const uint8_t sealed[48], talven_dev_block_fn decrypt,
                                          void *cipher, talven_dev_code *code, uint8_t key[16]);

/**
 * Text to fields: talven_dev_text_to_bytes, then talven_dev_decode_bytes.
 * code is written in full: on a text or cipher failure it is all 0 apart from
 * code->at (rules 1 and 2). key as for talven_dev_parse. Returns
 * TALVEN_DEV_OK or the reason of the first rule broken (1-11).
 */
talven_dev_reason talven_dev_decode(const char *text, size_t text_len, talven_dev_block_fn decrypt,
                                    void *cipher, talven_dev_code *code, uint8_t key[16]);

/**
 * Rule 12, the optional calendar check of an access code's fields: month 1-12,
 * day 1 to the month's length (Gregorian leap years), hour 0-23, minute and
 * second 0-59, for both date-times; hour, minute and second as above for both
 * times of day. Any year is accepted, and no order between the fields is
 * required. The library stores whatever the caller's text scanned, so a code
 * that passes rules 1-11 may still fail this one.
 * code: read only. Returns TALVEN_DEV_OK (also for every type other than
 * access) or TALVEN_DEV_ERR_CALENDAR.
 */
talven_dev_reason talven_dev_check_calendar(const talven_dev_code *code);

/**
 * A short English text for a reason code ("magic is not PRSQ", ...), for logs
 * and tools: a pointer to a constant string, never NULL ("unknown reason" for
 * a value outside the enum).
 */
const char *talven_dev_reason_text(int reason);

#ifdef __cplusplus
}
#endif

#endif /* TALVEN_DEVICE_H */
