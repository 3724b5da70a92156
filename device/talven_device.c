// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * talven_device.c - the portable decoder: text to bytes, AES-128-CBC decryption
 * through the caller's block function, the acceptance rules and the fields.
 *
 * Plain C99 for hosts and bare-metal targets alike: no heap, no global or static
 * state, and nothing of the C library but memcpy, memset and memcmp.
 */
#include "talven_device.h"

#include <string.h>

/* Where a record keeps its fields: byte offsets into the 48 bytes. */
#define REC_MAGIC 0  /* bytes 0-3: "PRSQ" */
#define REC_IDENT 4  /* bytes 4-7, little-endian */
#define REC_IDENT_LEN 4
#define REC_TYPE  8
#define REC_LEN   9
#define REC_DATA  10 /* bytes 10-47: the type's fields, then zero padding */

/* Key change: the carried key, bytes 10-25. */
#define REC_KEY     REC_DATA
#define REC_KEY_END (REC_KEY + TALVEN_DEV_KEY_LEN)

/* 7-byte identifier: bytes 10-16, little-endian; its low four bytes repeat ident. */
#define REC_ID7     REC_DATA
#define REC_ID7_LEN 7
#define REC_ID7_END (REC_ID7 + REC_ID7_LEN)

/* Light configuration: mode, level, then the value (little-endian). */
#define REC_LIGHT_MODE  10
#define REC_LIGHT_LEVEL 11
#define REC_LIGHT_VALUE 12 /* bytes 12-13 */
#define REC_LIGHT_END   14

/* Access: two date-times, two times of day, four values, two reserved bytes. */
#define REC_DATETIME1 10 /* bytes 10-17 */
#define REC_DATETIME2 18 /* bytes 18-25 */
#define REC_TIME1     26 /* bytes 26-29 */
#define REC_TIME2     30 /* bytes 30-33 */
#define REC_VALUES    34 /* bytes 34-41: value1 to value4, 2 bytes each */
#define REC_RESERVED  42 /* bytes 42-43, 0 like the padding after them */

/* Within a time of day (4 bytes) and a date-time (a date of 4 bytes, then a time). */
#define TIME_SECOND   0
#define TIME_MINUTE   1
#define TIME_HOUR     2
#define TIME_ZERO     3 /* always 0 */
#define DATE_DAY      0
#define DATE_MONTH    1
#define DATE_YEAR     2 /* bytes 2-3, little-endian */
#define DATETIME_TIME 4

/* The functions return the reason as an int did: same size, same values. */
typedef char talven_dev_reason_is_an_int[sizeof(talven_dev_reason) == sizeof(int) ? 1 : -1];

static uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (unsigned)p[1] << 8);
}

static uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Zeroes a buffer that is not read again. memset is called through a volatile
 * pointer, so the compiler cannot prove the call dead and drop it. */
static void wipe_bytes(uint8_t *p, size_t n)
{
    void *(*volatile clear)(void *, int, size_t) = memset;
    clear(p, 0, n);
}

/* The value of hex digit c, or 0x100 or more for any other character. Without
 * branches: a code's digits and letters follow no pattern that a branch
 * predictor could learn. */
static unsigned nibble_of(unsigned char c)
{
    const unsigned digit = (unsigned)c - '0';
    const unsigned letter = ((unsigned)c | 0x20u) - 'a'; /* 'A'-'F' and 'a'-'f' alone give 0-5 */
    const unsigned is_digit = digit < 10, is_letter = letter < 6;
    return (digit & (0u - is_digit)) | ((letter + 10) & (0u - is_letter)) |
           ((is_digit | is_letter) ^ 1u) << 8;
}

/* Text to bytes in one pass; returns nonzero when a character is not a hex
 * digit (out then holds garbage). */
static unsigned convert(const char *text, uint8_t *out)
{
    unsigned bad = 0;
    size_t i;
    for (i = 0; i < TALVEN_DEV_CODE_LEN; ++i) {
        const unsigned hi = nibble_of((unsigned char)text[2 * i]);
        const unsigned lo = nibble_of((unsigned char)text[2 * i + 1]);
        bad |= hi | lo;
        out[i] = (uint8_t)(hi << 4 | (lo & 0xFu));
    }
    return bad >> 8;
}

/* Rules 1 and 2 while converting into out; *at gets the length or the
 * position of the bad character. */
static talven_dev_reason scan_text(const char *text, size_t text_len, uint8_t *out, uint16_t *at)
{
    size_t i;
    if (text_len != TALVEN_DEV_TEXT_LEN) {
        *at = text_len > 0xFFFFu ? 0xFFFFu : (uint16_t)text_len;
        return TALVEN_DEV_ERR_TEXT_LENGTH;
    }
    if (convert(text, out) != 0) {
        for (i = 0; nibble_of((unsigned char)text[i]) <= 0xFu; ++i)
            ;
        *at = (uint16_t)i;
        return TALVEN_DEV_ERR_TEXT_DIGIT;
    }
    return TALVEN_DEV_OK;
}

talven_dev_reason talven_dev_text_to_bytes(const char *text, size_t text_len, uint8_t sealed[48])
{
    uint8_t bytes[TALVEN_DEV_CODE_LEN];
    uint16_t at;
    const talven_dev_reason reason = scan_text(text, text_len, bytes, &at);
    if (reason == TALVEN_DEV_OK)
        memcpy(sealed, bytes, sizeof bytes);
    return reason;
}

talven_dev_reason talven_dev_decrypt(talven_dev_block_fn decrypt, void *cipher,
                                     const uint8_t sealed[48], uint8_t plain[48])
{
    /* Only sealed bytes pass through these two: nothing here needs wiping. */
    uint8_t chain[TALVEN_DEV_BLOCK_LEN];
    uint8_t block[TALVEN_DEV_BLOCK_LEN];
    unsigned b, i;

    memset(chain, 0, sizeof chain);
    for (b = 0; b < TALVEN_DEV_CODE_LEN; b += TALVEN_DEV_BLOCK_LEN) {
        /* Copy the sealed block first: plain may be sealed itself. */
        memcpy(block, sealed + b, sizeof block);
        if (decrypt(cipher, block, plain + b) != 0) {
            memset(plain, 0, TALVEN_DEV_CODE_LEN);
            return TALVEN_DEV_ERR_CIPHER;
        }
        /* Four bytes at a time: the block function has just stored the block
         * whole, and single-byte updates of it stall on many processors. */
        for (i = 0; i < TALVEN_DEV_BLOCK_LEN; i += 4) {
            uint32_t p, c;
            memcpy(&p, plain + b + i, 4);
            memcpy(&c, chain + i, 4);
            p ^= c;
            memcpy(plain + b + i, &p, 4);
        }
        memcpy(chain, block, sizeof chain);
    }
    return TALVEN_DEV_OK;
}

/* The first byte of a known type's zero padding: its data ends there. */
static unsigned data_end(unsigned type)
{
    switch (type) {
    case TALVEN_DEV_TYPE_SETKEY: return REC_KEY_END;
    case TALVEN_DEV_TYPE_LIGHT: return REC_LIGHT_END;
    case TALVEN_DEV_TYPE_ID7: return REC_ID7_END;
    case TALVEN_DEV_TYPE_ACCESS: return REC_RESERVED; /* reserved, then padding */
    default: return REC_DATA;                         /* 4-byte identifier: no data at all */
    }
}

/* Whether record byte i (10-47) is one that a record of this type leaves 0:
 * its padding, and in an access record the zero byte of each time. */
static int must_be_zero(unsigned type, unsigned i)
{
    return i >= data_end(type) ||
           (type == TALVEN_DEV_TYPE_ACCESS &&
            (i == REC_DATETIME1 + DATETIME_TIME + TIME_ZERO || i == REC_DATETIME2 + DATETIME_TIME + TIME_ZERO ||
             i == REC_TIME1 + TIME_ZERO || i == REC_TIME2 + TIME_ZERO));
}

/* Rules 4-11, in order; *at gets the byte that broke the rule. */
static talven_dev_reason check_rules(const uint8_t *r, uint16_t *at)
{
    const unsigned type = r[REC_TYPE];
    unsigned i, any = 0;

    *at = 0;
    for (i = 0; i < REC_IDENT - REC_MAGIC; ++i)
        if (r[REC_MAGIC + i] != (uint8_t)"PRSQ"[i]) {
            *at = (uint16_t)(REC_MAGIC + i);
            return TALVEN_DEV_ERR_MAGIC;
        }
    if (type > TALVEN_DEV_TYPE_ACCESS) {
        *at = REC_TYPE;
        return TALVEN_DEV_ERR_TYPE;
    }
    if (r[REC_LEN] != (type == TALVEN_DEV_TYPE_SETKEY ? TALVEN_DEV_KEY_LEN
                       : type == TALVEN_DEV_TYPE_ID7  ? REC_ID7_LEN
                                                      : 0u)) {
        *at = REC_LEN;
        return TALVEN_DEV_ERR_LEN;
    }
    if ((type == TALVEN_DEV_TYPE_SETKEY && le32(r + REC_IDENT) != 0xA5A5A5A5u) ||
        (type == TALVEN_DEV_TYPE_LIGHT && le32(r + REC_IDENT) != 0x5A5A5A5Au) ||
        (type == TALVEN_DEV_TYPE_ID7 && memcmp(r + REC_IDENT, r + REC_ID7, REC_IDENT_LEN) != 0)) {
        *at = REC_IDENT;
        return TALVEN_DEV_ERR_IDENT;
    }
    if (type == TALVEN_DEV_TYPE_LIGHT) {
        const unsigned mode = r[REC_LIGHT_MODE], value = le16(r + REC_LIGHT_VALUE);
        if (mode < 1 || mode > 3) {
            *at = REC_LIGHT_MODE;
            return TALVEN_DEV_ERR_MODE;
        }
        if (r[REC_LIGHT_LEVEL] > 2) {
            *at = REC_LIGHT_LEVEL;
            return TALVEN_DEV_ERR_LEVEL;
        }
        if (mode == 3 ? value < 100 || value > 500 : value != 0) {
            *at = REC_LIGHT_VALUE;
            return TALVEN_DEV_ERR_VALUE;
        }
    }
    /* The bytes that must be 0, gathered without a branch per byte; the first
     * one that is not is looked for only when there is one. */
    for (i = data_end(type); i < TALVEN_DEV_CODE_LEN; ++i)
        any |= r[i];
    if (type == TALVEN_DEV_TYPE_ACCESS)
        any |= (unsigned)(r[REC_DATETIME1 + DATETIME_TIME + TIME_ZERO] |
                          r[REC_DATETIME2 + DATETIME_TIME + TIME_ZERO] | r[REC_TIME1 + TIME_ZERO] |
                          r[REC_TIME2 + TIME_ZERO]);
    if (any != 0) {
        for (i = REC_DATA; r[i] == 0 || !must_be_zero(type, i); ++i)
            ;
        *at = (uint16_t)i;
        return TALVEN_DEV_ERR_NONZERO;
    }
    return TALVEN_DEV_OK;
}

talven_dev_reason talven_dev_check(const uint8_t plain[48])
{
    uint16_t at;
    return check_rules(plain, &at);
}

static void read_time(const uint8_t *p, talven_dev_time *t)
{
    t->second = p[TIME_SECOND];
    t->minute = p[TIME_MINUTE];
    t->hour = p[TIME_HOUR];
}

static void read_datetime(const uint8_t *p, talven_dev_datetime *d)
{
    d->day = p[DATE_DAY];
    d->month = p[DATE_MONTH];
    d->year = le16(p + DATE_YEAR);
    read_time(p + DATETIME_TIME, &d->time);
}

talven_dev_reason talven_dev_parse(const uint8_t plain[48], talven_dev_code *code, uint8_t key[16])
{
    const uint8_t *r = plain;
    uint16_t at;
    const talven_dev_reason reason = check_rules(r, &at);
    unsigned i;

    memset(code, 0, sizeof *code);
    code->type = r[REC_TYPE];
    code->len = r[REC_LEN];
    code->at = at;
    code->ident = le32(r + REC_IDENT);
    switch (r[REC_TYPE]) {
    case TALVEN_DEV_TYPE_SETKEY:
        if (reason == TALVEN_DEV_OK && key != NULL)
            memcpy(key, r + REC_KEY, TALVEN_DEV_KEY_LEN);
        break;
    case TALVEN_DEV_TYPE_LIGHT:
        code->light.mode = r[REC_LIGHT_MODE];
        code->light.level = r[REC_LIGHT_LEVEL];
        code->light.value = le16(r + REC_LIGHT_VALUE);
        break;
    case TALVEN_DEV_TYPE_ID4:
        code->id = code->ident;
        break;
    case TALVEN_DEV_TYPE_ID7:
        for (i = REC_ID7_LEN; i-- > 0;)
            code->id = code->id << 8 | r[REC_ID7 + i];
        break;
    case TALVEN_DEV_TYPE_ACCESS:
        read_datetime(r + REC_DATETIME1, &code->access.datetime1);
        read_datetime(r + REC_DATETIME2, &code->access.datetime2);
        read_time(r + REC_TIME1, &code->access.time1);
        read_time(r + REC_TIME2, &code->access.time2);
        for (i = 0; i < 4; ++i)
            code->access.value[i] = le16(r + REC_VALUES + 2 * i);
        break;
    default:
        break;
    }
    return reason;
}

/* Decrypts buf in place and reads it; buf is wiped before return, as it may
 * hold a carried key. */
static talven_dev_reason decode_in_place(uint8_t *buf, talven_dev_block_fn decrypt, void *cipher,
                                         talven_dev_code *code, uint8_t *key)
{
    talven_dev_reason reason = talven_dev_decrypt(decrypt, cipher, buf, buf);
    if (reason == TALVEN_DEV_OK)
        reason = talven_dev_parse(buf, code, key);
    else
        memset(code, 0, sizeof *code);
    wipe_bytes(buf, TALVEN_DEV_CODE_LEN);
    return reason;
}

talven_dev_reason talven_dev_decode_bytes(const uint8_t sealed[48], talven_dev_block_fn decrypt,
                                          void *cipher, talven_dev_code *code, uint8_t key[16])
{
    uint8_t buf[TALVEN_DEV_CODE_LEN];
    memcpy(buf, sealed, sizeof buf);
    return decode_in_place(buf, decrypt, cipher, code, key);
}

talven_dev_reason talven_dev_decode(const char *text, size_t text_len, talven_dev_block_fn decrypt,
                                    void *cipher, talven_dev_code *code, uint8_t key[16])
{
    uint8_t buf[TALVEN_DEV_CODE_LEN];
    uint16_t at = 0;
    const talven_dev_reason reason = scan_text(text, text_len, buf, &at);
    if (reason != TALVEN_DEV_OK) {
        memset(code, 0, sizeof *code);
        code->at = at;
        return reason;
    }
    return decode_in_place(buf, decrypt, cipher, code, key);
}

static int bad_time(const talven_dev_time *t)
{
    return t->hour > 23 || t->minute > 59 || t->second > 59;
}

static int bad_datetime(const talven_dev_datetime *d)
{
    const unsigned y = d->year;
    unsigned days = 31;
    if (d->month < 1 || d->month > 12)
        return 1;
    if (d->month == 2)
        days = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 29 : 28;
    else if (d->month == 4 || d->month == 6 || d->month == 9 || d->month == 11)
        days = 30;
    return d->day < 1 || d->day > days || bad_time(&d->time);
}

talven_dev_reason talven_dev_check_calendar(const talven_dev_code *code)
{
    const talven_dev_access *a = &code->access;
    if (code->type != TALVEN_DEV_TYPE_ACCESS)
        return TALVEN_DEV_OK;
    if (bad_datetime(&a->datetime1) || bad_datetime(&a->datetime2) || bad_time(&a->time1) ||
        bad_time(&a->time2))
        return TALVEN_DEV_ERR_CALENDAR;
    return TALVEN_DEV_OK;
}

const char *talven_dev_reason_text(int reason)
{
    switch (reason) {
    case TALVEN_DEV_OK: return "accepted";
    case TALVEN_DEV_ERR_TEXT_LENGTH: return "the text is not 96 characters long";
    case TALVEN_DEV_ERR_TEXT_DIGIT: return "the text holds a character that is not a hex digit";
    case TALVEN_DEV_ERR_CIPHER: return "the block decryption failed";
    case TALVEN_DEV_ERR_MAGIC: return "magic is not \"PRSQ\" (wrong key, or not a code)";
    case TALVEN_DEV_ERR_TYPE: return "unknown type";
    case TALVEN_DEV_ERR_LEN: return "len is not the length of the type";
    case TALVEN_DEV_ERR_IDENT: return "ident is not what the type puts there";
    case TALVEN_DEV_ERR_MODE: return "light mode is not 1, 2 or 3";
    case TALVEN_DEV_ERR_LEVEL: return "light level is not 0, 1 or 2";
    case TALVEN_DEV_ERR_VALUE: return "light value is not 100-500 in mode 3, or not 0 in modes 1 and 2";
    case TALVEN_DEV_ERR_NONZERO: return "a padding or reserved byte is not zero";
    case TALVEN_DEV_ERR_CALENDAR: return "an access date-time or time of day is not a calendar moment";
    default: return "unknown reason";
    }
}
