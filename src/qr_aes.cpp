// Re-keying and sealing.
#include "qr_ctx.h"

extern "C" {

int qr_set_ctx_key(qr_ctx *ctx, const uint8_t *key)
{
    return mbedtls_aes_setkey_enc(&ctx->aes, key, 128);
}

int qr_code_encypt(const qr_ctx *ctx, const qr_code *in, qr_code *out)
{
    // A fresh zero IV per call: the chaining value left in it is discarded, so
    // sealing is deterministic.
    unsigned char iv[16] = {};
    return mbedtls_aes_crypt_cbc(talven::aes_of(ctx), MBEDTLS_AES_ENCRYPT, QR_CODE_LEN, iv,
                                 reinterpret_cast<const unsigned char *>(in),
                                 reinterpret_cast<unsigned char *>(out));
}

} // extern "C"
