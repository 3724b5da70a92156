// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/*
 * talven.h - encrypted device codes ("PRSQ" records) and classic AES entry points.
 *
 * Every code is a 48-byte record that starts with "PRSQ", sealed with AES-128-CBC
 * from an all-zero IV under the key of a caller-owned context, and handed back as
 * 96 uppercase hexadecimal characters (no terminator).
 *
 * The header compiles as C (C99 and later) and as C++.
 *
 * Linking against the Windows DLL: nothing to define; the declarations below import
 * functions and data from libtalven.dll. Define TALVEN_STATIC only when linking a
 * static build of the library.
 */
#ifndef TALVEN_H
#define TALVEN_H

#include <stddef.h>
#include <stdint.h>

/* ---- version ------------------------------------------------------------ */
/** The version of this header and of the library built with it. */
#define TALVEN_VERSION_MAJOR  0
#define TALVEN_VERSION_MINOR  1
#define TALVEN_VERSION_PATCH  0
#define TALVEN_VERSION_STRING "0.1.0"

/* ---- export macro ------------------------------------------------------- */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(TALVEN_BUILDING)
#    define TALVEN_API __declspec(dllexport)
#  elif defined(TALVEN_STATIC)
#    define TALVEN_API
#  else
#    define TALVEN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define TALVEN_API __attribute__((visibility("default")))
#else
#  define TALVEN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Compile-time layout check usable from C99 and C++. */
#define TALVEN_LAYOUT_CHECK_(name, cond) typedef char talven_layout_##name[(cond) ? 1 : -1]

/* ---- constants ---------------------------------------------------------- */

/** Status codes returned by the generators and qr_useracc_to_configacc. */
#define QR_OK        0 /**< the code was written (or the record converted) */
#define QR_ERR_PARAM 2 /**< an argument was rejected or a text field did not parse */
#define QR_ERR_CRYPT 4 /**< sealing reported failure; nothing was written */

/** Type codes, record byte 8. */
#define QR_TYPE_SETKEY 0 /**< key-change code */
#define QR_TYPE_LIGHT  1 /**< light configuration code */
#define QR_TYPE_ID4    2 /**< 4-byte identifier code */
#define QR_TYPE_ID7    3 /**< 7-byte identifier code */
#define QR_TYPE_ACCESS 4 /**< access code */

#define QR_CODE_LEN     48          /**< bytes in a code record, plain or sealed */
#define QR_CODE_HEX_LEN 96          /**< characters in a code's text form (no terminator) */
#define QR_MAGIC        "PRSQ"      /**< record bytes 0-3 (the four letters, without the NUL) */
#define QR_FILL_KEY     0xA5A5A5A5u /**< ident of a key-change record */
#define QR_FILL_LIGHT   0x5A5A5A5Au /**< ident of a light configuration record */

/* ---- types -------------------------------------------------------------- */

/** Cipher context: an AES key schedule on the heap. Opaque; create it with
 *  qr_new_ctx or qr_new_default_ctx and release it with qr_delete_ctx. */
typedef struct qr_ctx qr_ctx;

/**
 * A 48-byte code record, plain or sealed.
 *
 * `ident` holds the identifier word in little-endian byte order (byte 4 is its
 * least significant byte) on every host; the library writes it byte by byte.
 * On a little-endian host that is simply the integer value.
 */
typedef struct qr_code {
    uint8_t  magic[4]; /**< bytes 0-3: "PRSQ" */
    uint32_t ident;    /**< bytes 4-7: identifier word, little-endian */
    uint8_t  type;     /**< byte 8: QR_TYPE_* */
    uint8_t  len;      /**< byte 9: length byte fixed by the type */
    uint8_t  data[38]; /**< bytes 10-47: the type's fields, zero where unset */
} qr_code;

TALVEN_LAYOUT_CHECK_(code_size, sizeof(qr_code) == QR_CODE_LEN);
TALVEN_LAYOUT_CHECK_(code_ident, offsetof(qr_code, ident) == 4);
TALVEN_LAYOUT_CHECK_(code_type, offsetof(qr_code, type) == 8);
TALVEN_LAYOUT_CHECK_(code_len, offsetof(qr_code, len) == 9);
TALVEN_LAYOUT_CHECK_(code_data, offsetof(qr_code, data) == 10);

/* ---- access records ------------------------------------------------------
 * An access code carries a config access record (qr_configacc), converted by
 * qr_useracc_to_configacc from the caller's user access record (qr_useracc).
 * Every multi-byte field of qr_configacc, qr_datetime and qr_date holds its
 * bytes little-endian (least significant byte first) on every host: the library
 * stores them byte by byte. On a little-endian host that is the integer value.
 */

/** A calendar date, 4 bytes, smallest unit first. */
typedef struct qr_date {
    uint8_t  day;   /**< byte 0: the day, low 8 bits of the text's value */
    uint8_t  month; /**< byte 1: the month, low 8 bits */
    uint16_t year;  /**< bytes 2-3: the year, low 16 bits, little-endian */
} qr_date;

/** A time of day, 4 bytes, smallest unit first. */
typedef struct qr_time {
    uint8_t second;   /**< byte 0: low 8 bits */
    uint8_t minute;   /**< byte 1: low 8 bits */
    uint8_t hour;     /**< byte 2: low 8 bits */
    uint8_t reserved; /**< byte 3: always 0 */
} qr_time;

/** A date-time, 8 bytes: the date, then the time of day. */
typedef struct qr_datetime {
    qr_date date; /**< bytes 0-3 */
    qr_time time; /**< bytes 4-7 */
} qr_datetime;

/** The config access record: 34 bytes, 2-byte aligned, multi-byte fields little-endian. */
typedef struct qr_configacc {
    qr_datetime datetime1; /**< bytes 0-7 */
    qr_datetime datetime2; /**< bytes 8-15 */
    qr_time     time1;     /**< bytes 16-19 */
    qr_time     time2;     /**< bytes 20-23 */
    uint16_t    value1;    /**< bytes 24-25 */
    uint16_t    value2;    /**< bytes 26-27 */
    uint16_t    value3;    /**< bytes 28-29 */
    uint16_t    value4;    /**< bytes 30-31 */
    uint16_t    reserved;  /**< bytes 32-33: always 0 */
} qr_configacc;

/**
 * The user access record, 66 bytes, 2-byte aligned, filled by the caller.
 * Date-times are text in the form of DATETIMEFORMAT (e.g. "2024-03-01T08:00:00"),
 * times of day text in the form of TIMEFORMAT (e.g. "08:00:00"). A text needs no
 * terminator: the conversion writes NUL into each field's last byte before
 * parsing it, so a text that runs up to that byte loses its last character.
 */
typedef struct qr_useracc {
    char     datetime1[20]; /**< bytes 0-19, at most 19 characters */
    char     datetime2[20]; /**< bytes 20-39, at most 19 characters */
    char     time1[9];      /**< bytes 40-48, at most 8 characters */
    char     time2[9];      /**< bytes 49-57, at most 8 characters */
    uint16_t value1;        /**< bytes 58-59, copied unchanged */
    uint16_t value2;        /**< bytes 60-61 */
    uint16_t value3;        /**< bytes 62-63 */
    uint16_t value4;        /**< bytes 64-65 */
} qr_useracc;

/* Alignment of T is the offset of T behind a single char. */
#define TALVEN_ALIGN_CHECK_(name, type, align)                      \
    struct talven_align_##name { char c; type t; };                 \
    TALVEN_LAYOUT_CHECK_(name##_align, offsetof(struct talven_align_##name, t) == (align))

TALVEN_LAYOUT_CHECK_(date_size, sizeof(qr_date) == 4);
TALVEN_LAYOUT_CHECK_(date_year, offsetof(qr_date, year) == 2);
TALVEN_LAYOUT_CHECK_(time_size, sizeof(qr_time) == 4);
TALVEN_LAYOUT_CHECK_(time_hour, offsetof(qr_time, hour) == 2);
TALVEN_LAYOUT_CHECK_(datetime_size, sizeof(qr_datetime) == 8);
TALVEN_LAYOUT_CHECK_(datetime_time, offsetof(qr_datetime, time) == 4);
TALVEN_LAYOUT_CHECK_(configacc_size, sizeof(qr_configacc) == 34);
TALVEN_LAYOUT_CHECK_(configacc_datetime2, offsetof(qr_configacc, datetime2) == 8);
TALVEN_LAYOUT_CHECK_(configacc_time1, offsetof(qr_configacc, time1) == 16);
TALVEN_LAYOUT_CHECK_(configacc_time2, offsetof(qr_configacc, time2) == 20);
TALVEN_LAYOUT_CHECK_(configacc_value1, offsetof(qr_configacc, value1) == 24);
TALVEN_LAYOUT_CHECK_(configacc_reserved, offsetof(qr_configacc, reserved) == 32);
TALVEN_ALIGN_CHECK_(configacc, qr_configacc, 2);
TALVEN_LAYOUT_CHECK_(useracc_size, sizeof(qr_useracc) == 66);
TALVEN_LAYOUT_CHECK_(useracc_datetime2, offsetof(qr_useracc, datetime2) == 20);
TALVEN_LAYOUT_CHECK_(useracc_time1, offsetof(qr_useracc, time1) == 40);
TALVEN_LAYOUT_CHECK_(useracc_time2, offsetof(qr_useracc, time2) == 49);
TALVEN_LAYOUT_CHECK_(useracc_value1, offsetof(qr_useracc, value1) == 58);
TALVEN_LAYOUT_CHECK_(useracc_value4, offsetof(qr_useracc, value4) == 64);
TALVEN_ALIGN_CHECK_(useracc, qr_useracc, 2);
/* qr_GenAccess converts straight into qr_code.data, which must suit a qr_configacc. */
TALVEN_ALIGN_CHECK_(code, qr_code, 4);

/* ---- exported data ------------------------------------------------------ */

/** Number of bytes in every key of the qr_ interface: 16. */
extern TALVEN_API const int QR_AES_KEY_LEN;

/**
 * The default AES-128 key: keys contexts made by qr_new_default_ctx and is the
 * key carried by qr_GenSetDefaultAesKey. Its value is set for each deployment
 * when the library is built. Read at every call that uses it; a caller may
 * overwrite it, but not while such a call runs. Contexts created earlier keep
 * the key they were built with.
 */
extern TALVEN_API uint8_t qr_default_key[16];

/**
 * The formats with which qr_useracc_to_configacc scans the date-time fields
 * (six unsigned values: year, month, day, hour, minute, second) and the
 * time-of-day fields (three: hour, minute, second). They point first at
 * "%4u-%2u-%2uT%2u:%2u:%2u" and "%2u:%2u:%2u". Read at every parse: a caller may
 * point them at other constant texts with the same conversions in the same
 * order, but not while a conversion runs. Each conversion of such a format must
 * read at most 9 digits (a width of 9 or less, such as "%9u"): C libraries
 * differ on a number that exceeds unsigned int (one wraps it, another clamps
 * it), so a wider conversion could make the Linux and the Windows library store
 * different bytes for the same text.
 */
extern TALVEN_API const char *DATETIMEFORMAT;
extern TALVEN_API const char *TIMEFORMAT;

/* ---- contexts ----------------------------------------------------------- */

/**
 * Create a context keyed for AES-128 encryption with the 16 bytes at `key`.
 * The bytes are expanded during the call; no pointer to them is kept.
 * Returns the new context, owned by the caller (release it with qr_delete_ctx),
 * or NULL when memory is exhausted (then `key` is not read). Writes nothing else.
 */
TALVEN_API qr_ctx *qr_new_ctx(const uint8_t key[16]);

/**
 * Create a context keyed with the 16 bytes that qr_default_key holds now.
 * Returns the new context, or NULL when memory is exhausted.
 */
TALVEN_API qr_ctx *qr_new_default_ctx(void);

/**
 * Replace the key of the live context `ctx` with the 16 bytes at `key`: the
 * whole old key schedule, of any size and direction, is wiped first, then the
 * new one is written in place; nothing is allocated.
 * Returns 0 on success, otherwise the AES module's negative error code,
 * unchanged. Must not overlap any other use of `ctx`.
 */
TALVEN_API int qr_set_ctx_key(qr_ctx *ctx, const uint8_t key[16]);

/**
 * Release `ctx`, wiping its key schedule first. NULL does nothing.
 * Must not overlap any other use of `ctx`.
 */
TALVEN_API void qr_delete_ctx(qr_ctx *ctx);

/* ---- sealing and text form ---------------------------------------------- */

/**
 * Seal the 48-byte record `in` with AES-128-CBC from an all-zero IV under the
 * key of `ctx` and write the 48 sealed bytes to `out` (`in` and `out` may be
 * the same record). Deterministic: one record under one key always gives the
 * same bytes. Returns 0 on success, otherwise the AES module's negative error
 * code, unchanged. `ctx` is only read.
 */
TALVEN_API int qr_code_encypt(const qr_ctx *ctx, const qr_code *in, qr_code *out);

/**
 * Write the text form of the 48 bytes at `in` into `out[0..95]`: two characters
 * of "0123456789ABCDEF" per byte, high nibble first. Exactly 96 characters are
 * written; no terminator is added.
 */
TALVEN_API void qr_code_to_hex(const qr_code *in, char out[QR_CODE_HEX_LEN]);

/* ---- generators ----------------------------------------------------------
 * Every generator takes a live context first and a buffer of at least
 * QR_CODE_HEX_LEN characters last. On QR_OK it has written exactly characters
 * 0-95 of that buffer (no terminator); on any other status it has written
 * nothing into it. The context is only read, so several threads may generate
 * codes with one context at once.
 */

/**
 * 4-byte identifier code (type QR_TYPE_ID4): `ident` = `id`, len 0, no data.
 * Returns QR_OK or QR_ERR_CRYPT.
 */
TALVEN_API int qr_GenId4(const qr_ctx *ctx, uint32_t id, char out[QR_CODE_HEX_LEN]);

/**
 * 7-byte identifier code (type QR_TYPE_ID7): bits 0-55 of `id` in data bytes
 * 0-6, their low 32 bits once more in `ident`, len 7. Bits 56-63 of `id` are
 * ignored. Returns QR_OK or QR_ERR_CRYPT.
 */
TALVEN_API int qr_GenId7(const qr_ctx *ctx, uint64_t id, char out[QR_CODE_HEX_LEN]);

/**
 * Light configuration code (type QR_TYPE_LIGHT): `ident` = QR_FILL_LIGHT, len 0,
 * data byte 0 = `mode`, byte 1 = `level`, bytes 2-3 = `value` little-endian in
 * mode 3 only (zero in modes 1 and 2, whatever `value` is).
 * Accepted: `mode` 1, 2 or 3; in mode 3 `value` 100 to 500 inclusive (ignored in
 * modes 1 and 2); `level` 0, 1 or 2. Checked in that order.
 * Returns QR_OK, QR_ERR_PARAM (an argument outside its set; nothing is sealed
 * or written) or QR_ERR_CRYPT.
 */
TALVEN_API int qr_GenLightConf(const qr_ctx *ctx, uint8_t mode, uint16_t value, uint8_t level,
                               char out[QR_CODE_HEX_LEN]);

/**
 * Key-change code (type QR_TYPE_SETKEY): `ident` = QR_FILL_KEY, len 16, data
 * bytes 0-15 = the 16 bytes at `new_key` in their order. The code is sealed
 * under the key of `ctx`, which is in general not the key carried; whoever opens
 * the code finds `new_key` in clear. The library's own copy of the plain record
 * is wiped before the call returns. Returns QR_OK or QR_ERR_CRYPT.
 */
TALVEN_API int qr_GenSetAesKey(const qr_ctx *ctx, const uint8_t new_key[16],
                               char out[QR_CODE_HEX_LEN]);

/**
 * Exactly qr_GenSetAesKey(ctx, qr_default_key, out): the code carries the 16
 * bytes that qr_default_key holds when the call runs.
 */
TALVEN_API int qr_GenSetDefaultAesKey(const qr_ctx *ctx, char out[QR_CODE_HEX_LEN]);

/* ---- access records and access code ------------------------------------- */

/**
 * Convert the user access record `user` into the config access record `config`.
 * In this order, each step only after the previous one succeeded:
 *   datetime1: NUL into user byte 19, scan with DATETIMEFORMAT, config bytes 0-7;
 *   datetime2: NUL into user byte 39, scan with DATETIMEFORMAT, config bytes 8-15;
 *   time1:     NUL into user byte 48, scan with TIMEFORMAT,     config bytes 16-19;
 *   time2:     NUL into user byte 57, scan with TIMEFORMAT,     config bytes 20-23;
 *   value1-4 into config bytes 24-31 and 0 into bytes 32-33.
 * A date-time scan must yield exactly 6 values, a time-of-day scan exactly 3.
 * Day, month, hour, minute and second keep their low 8 bits, the year its low
 * 16 bits; no range or order is checked. `config` need not be cleared first.
 * Returns QR_OK (all 34 config bytes written) or QR_ERR_PARAM: a null pointer
 * (nothing read or written), or a field that did not scan, in which case the
 * steps before it stand and no config byte after them is touched. No other
 * user byte than the four NULs is ever written.
 */
TALVEN_API int qr_useracc_to_configacc(qr_useracc *user, qr_configacc *config);

/**
 * Access code (type QR_TYPE_ACCESS): `ident` = `ident`, len 0, data bytes 0-33 =
 * the config access record converted from `user` by qr_useracc_to_configacc
 * (which writes its NULs into `user`), data bytes 34-37 zero.
 * Returns QR_OK, the conversion's QR_ERR_PARAM (`user` null or a field that did
 * not scan; `ctx` and `out` are then not used) or QR_ERR_CRYPT.
 */
TALVEN_API int qr_GenAccess(const qr_ctx *ctx, uint32_t ident, qr_useracc *user,
                            char out[QR_CODE_HEX_LEN]);

/* ---- block cipher entry points -------------------------------------------
 * Classic AES (FIPS-197) with the ECB, CBC and CFB128 modes (NIST SP 800-38A)
 * on the same qr_ctx as above: a context from qr_new_ctx holds an AES-128
 * encryption schedule and can be passed here directly. Keys, blocks and IVs
 * are byte strings in the standards' byte order on every host.
 *
 * The key-schedule calls write the context and must not overlap any other use
 * of it; the crypt calls only read it, so several threads may run crypt calls
 * on one context at once, each with its own output, IV and offset. Nothing is
 * allocated. No pointer is checked. Input and output may be the same buffer.
 *
 * Results: 0 on success; QR_AES_ERR_INVALID_KEY_LENGTH from the two key-schedule
 * calls; QR_AES_ERR_INVALID_INPUT_LENGTH from aes_crypt_cbc; QR_AES_ERR_BAD_INPUT
 * from aes_crypt_cfb128. No other value is ever returned.
 */

#define QR_AES_DECRYPT 0 /**< mode: decrypt */
#define QR_AES_ENCRYPT 1 /**< mode: encrypt (every mode other than 0 encrypts) */

#define QR_AES_ERR_INVALID_KEY_LENGTH   (-0x0800) /**< key size not 128, 192 or 256 */
#define QR_AES_ERR_INVALID_INPUT_LENGTH (-0x0810) /**< CBC length not a multiple of 16 */
#define QR_AES_ERR_BAD_INPUT            (-0x0820) /**< CFB128 offset outside 0-15 or length < 0 */

/**
 * Give `ctx` the encryption key schedule for the `keysize` / 8 bytes at `key`
 * (`keysize` in bits: exactly 128, 192 or 256). The schedule replaces whatever
 * the context held, of any size and direction, which is wiped first; the key
 * bytes are not kept.
 * Returns 0, or QR_AES_ERR_INVALID_KEY_LENGTH for any other `keysize`, in which
 * case nothing is read or written and the context keeps its schedule.
 * Should the AES module refuse an accepted size all the same, the result is also
 * QR_AES_ERR_INVALID_KEY_LENGTH and the context must be keyed again before use.
 */
TALVEN_API int aes_setkey_enc(qr_ctx *ctx, const unsigned char *key, int keysize);

/**
 * As aes_setkey_enc, but sets the decryption key schedule, which ECB and CBC
 * decryption (mode QR_AES_DECRYPT) need. Returns 0 or QR_AES_ERR_INVALID_KEY_LENGTH.
 */
TALVEN_API int aes_setkey_dec(qr_ctx *ctx, const unsigned char *key, int keysize);

/**
 * Transform the single block `input` into `output` (16 bytes each, may be the
 * same buffer). Mode QR_AES_DECRYPT (0) applies the inverse cipher and needs a
 * decryption schedule; any other mode encrypts and needs an encryption schedule.
 * A schedule of the wrong direction gives wrong bytes, not an error.
 * Writes output[0..15] and nothing else. Always returns 0.
 */
TALVEN_API int aes_crypt_ecb(const qr_ctx *ctx, int mode,
                             const unsigned char input[16], unsigned char output[16]);

/**
 * CBC over `length` bytes (whole blocks) of `input` into `output`, chaining
 * through `iv`. Schedules as for aes_crypt_ecb. After the call `iv` holds the
 * last ciphertext block (in both directions), so a message may be split into
 * calls of whole blocks with the IV carried between them.
 * Returns QR_AES_ERR_INVALID_INPUT_LENGTH when `length` is not a multiple of 16
 * (this includes every negative length that is not), writing nothing. A length
 * of 0 or a negative multiple of 16 returns 0 and reads and writes nothing.
 * Otherwise writes output[0..length-1] and iv[0..15] and returns 0.
 */
TALVEN_API int aes_crypt_cbc(const qr_ctx *ctx, int mode, int length, unsigned char iv[16],
                             const unsigned char *input, unsigned char *output);

/**
 * CFB with a 128-bit segment over `length` bytes of `input` into `output`, in
 * either direction under the context's encryption schedule (from aes_setkey_enc
 * or qr_new_ctx). `*iv_off` counts the bytes of the current keystream block in
 * `iv` already used (0 for a new stream); `iv` and `*iv_off` are updated, so a
 * stream may be split into calls of any lengths with both carried between them.
 * A block is encrypted only when the offset comes back to 0.
 * Returns 0 after writing output[0..length-1], iv and *iv_off (length 0 changes
 * nothing). Returns QR_AES_ERR_BAD_INPUT when `*iv_off` is outside 0-15 on entry
 * or `length` is negative; then nothing is written and neither `iv` nor `input`
 * is read.
 */
TALVEN_API int aes_crypt_cfb128(const qr_ctx *ctx, int mode, int length, int *iv_off,
                                unsigned char iv[16], const unsigned char *input,
                                unsigned char *output);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TALVEN_H */
