// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The classic AES entry points: thin adapters over the AES module. They test
// this interface's own conditions before the module is called, so none of the
// module's error codes reaches a caller.
#include <cstddef>

#include "aes_ready.h"
#include "qr_ctx.h"

namespace {

bool supported_key_size(int keysize)
{
    return keysize == 128 || keysize == 192 || keysize == 256;
}

int module_mode(int mode)
{
    return mode == QR_AES_DECRYPT ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT;
}

using SetKey = int (*)(mbedtls_aes_context *, const unsigned char *, unsigned int);

// A rejected size leaves the context untouched: the module is not called. An
// accepted one first wipes the old schedule, whatever its size and direction.
int set_key(SetKey module_setkey, qr_ctx *ctx, const unsigned char *key, int keysize)
{
    if (!supported_key_size(keysize))
        return QR_AES_ERR_INVALID_KEY_LENGTH;
    talven::aes_ready();
    talven::wipe_schedule(ctx);
    if (module_setkey(&ctx->aes, key, static_cast<unsigned int>(keysize)) != 0)
        return QR_AES_ERR_INVALID_KEY_LENGTH;
    return 0;
}

// CFB128 for a call whose bytes all fall within the keystream block already
// in the IV (iv[offset .. offset+length-1], offset not 0): no block is
// encrypted, only the byte steps remain. Each byte is XORed with its keystream
// byte and the ciphertext byte takes its place in the IV, exactly as the module
// does; handled here, a stream of short calls does not pay for carrying the
// offset into the module's unsigned type and back on every call. Each input
// byte is read before its output byte is written, so the buffers may be the
// same. Returns 0.
int cfb_within_block(bool encrypt, int length, int offset, int *iv_off, unsigned char iv[16],
                     const unsigned char *input, unsigned char *output)
{
    unsigned char *ks = iv + offset;
    if (encrypt) {
        for (int i = 0; i < length; ++i)
            output[i] = ks[i] = static_cast<unsigned char>(input[i] ^ ks[i]);
    } else {
        for (int i = 0; i < length; ++i) {
            const unsigned char c = input[i];
            output[i] = static_cast<unsigned char>(c ^ ks[i]);
            ks[i] = c;
        }
    }
    *iv_off = (offset + length) & 15;
    return 0;
}

// CFB128 through the module, which takes its offset as an unsigned size. Out
// of line, so that the short path above needs no stack frame for that offset.
[[gnu::noinline]] int cfb_through_module(const qr_ctx *ctx, int mode, int length, int offset, int *iv_off,
                                         unsigned char iv[16], const unsigned char *input,
                                         unsigned char *output)
{
    std::size_t n = static_cast<std::size_t>(offset);
    (void)mbedtls_aes_crypt_cfb128(talven::aes_of(ctx), module_mode(mode),
                                   static_cast<std::size_t>(length), &n, iv, input, output);
    *iv_off = static_cast<int>(n);
    return 0;
}

} // namespace

extern "C" {

int aes_setkey_enc(qr_ctx *ctx, const unsigned char *key, int keysize)
{
    return set_key(mbedtls_aes_setkey_enc, ctx, key, keysize);
}

int aes_setkey_dec(qr_ctx *ctx, const unsigned char *key, int keysize)
{
    return set_key(mbedtls_aes_setkey_dec, ctx, key, keysize);
}

// The module's block functions report failure only for a mode other than its
// two and, for CBC, a length that is not whole blocks; both are settled here,
// so their results carry no news.

int aes_crypt_ecb(const qr_ctx *ctx, int mode, const unsigned char input[16],
                  unsigned char output[16])
{
    (void)mbedtls_aes_crypt_ecb(talven::aes_of(ctx), module_mode(mode), input, output);
    return 0;
}

int aes_crypt_cbc(const qr_ctx *ctx, int mode, int length, unsigned char iv[16],
                  const unsigned char *input, unsigned char *output)
{
    if ((length & 15) != 0) // low four bits: also catches negative non-multiples
        return QR_AES_ERR_INVALID_INPUT_LENGTH;
    if (length <= 0)
        return 0;
    (void)mbedtls_aes_crypt_cbc(talven::aes_of(ctx), module_mode(mode),
                                static_cast<std::size_t>(length), iv, input, output);
    return 0;
}

int aes_crypt_cfb128(const qr_ctx *ctx, int mode, int length, int *iv_off,
                     unsigned char iv[16], const unsigned char *input, unsigned char *output)
{
    // The offset indexes the IV and the length counts bytes: out of range,
    // either would reach memory outside the caller's buffers.
    const int offset = *iv_off;
    if (offset < 0 || offset > 15 || length < 0)
        return QR_AES_ERR_BAD_INPUT;
    if (offset != 0 && length <= 16 - offset)
        return cfb_within_block(mode != QR_AES_DECRYPT, length, offset, iv_off, iv, input, output);
    return cfb_through_module(ctx, mode, length, offset, iv_off, iv, input, output);
}

} // extern "C"
