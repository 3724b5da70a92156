// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: what differs between the mbed TLS branches that the library builds
// against, 2.28 and 3.6, in one place. Everything else calls the AES module's
// functions that both branches declare alike (same names, arguments, return
// values and error codes). cmake/FindMbedTLS.cmake finds either branch.
#pragma once

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h> // MBEDTLS_VERSION_MAJOR (2.28: itself; 3.6: through build_info.h)

#include <cstddef>
#include <cstdint>
#include <string>

#if MBEDTLS_VERSION_MAJOR < 2 || (MBEDTLS_VERSION_MAJOR == 2 && MBEDTLS_VERSION_MINOR < 28)
#  error "libtalven needs mbed TLS 2.28 or 3.6"
#elif MBEDTLS_VERSION_MAJOR >= 4
#  error "libtalven builds against mbed TLS 2.28 or 3.6; 4.x has no public AES functions (docs/building.md)"
#endif

// 3.x marks a structure's fields private: they are reached by their mangled
// name, MBEDTLS_PRIVATE(field). 2.28 has plain fields.
#if MBEDTLS_VERSION_MAJOR >= 3
#  define TALVEN_MBEDTLS_FIELD(f) MBEDTLS_PRIVATE(f)
#else
#  define TALVEN_MBEDTLS_FIELD(f) f
#endif

namespace talven::mbed {

// The round keys of a key schedule, (aes_rounds + 1) * 4 words. 2.28 keeps a
// pointer into the context's buffer, 3.x an offset (the context may then be
// copied byte for byte).
inline const std::uint32_t *aes_round_keys(const mbedtls_aes_context *aes)
{
#if MBEDTLS_VERSION_MAJOR >= 3
    return aes->TALVEN_MBEDTLS_FIELD(buf) + aes->TALVEN_MBEDTLS_FIELD(rk_offset);
#else
    return aes->rk;
#endif
}

inline int aes_rounds(const mbedtls_aes_context *aes)
{
    return aes->TALVEN_MBEDTLS_FIELD(nr);
}

// SHA-256 of a buffer in one call: mbedtls_sha256_ret in 2.28 (its
// mbedtls_sha256 returns nothing and is deprecated), mbedtls_sha256 in 3.x.
inline int sha256(const unsigned char *input, std::size_t length, unsigned char digest[32])
{
#if MBEDTLS_VERSION_MAJOR >= 3
    return mbedtls_sha256(input, length, digest, 0);
#else
    return mbedtls_sha256_ret(input, length, digest, 0);
#endif
}

// The version of the mbed TLS that runs (read from it where it can tell, else
// the one built against).
inline std::string version_text()
{
#if defined(MBEDTLS_VERSION_C)
    char text[18] = {0};
    mbedtls_version_get_string(text);
    return text;
#else
    return MBEDTLS_VERSION_STRING;
#endif
}

// SHA-256 over pieces, for input read a block at a time; the context is
// freed however it ends.
class Sha256 {
public:
    Sha256()
    {
        mbedtls_sha256_init(&ctx_);
#if MBEDTLS_VERSION_MAJOR >= 3
        mbedtls_sha256_starts(&ctx_, 0);
#else
        mbedtls_sha256_starts_ret(&ctx_, 0);
#endif
    }
    ~Sha256() { mbedtls_sha256_free(&ctx_); }
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const unsigned char *input, std::size_t length)
    {
#if MBEDTLS_VERSION_MAJOR >= 3
        mbedtls_sha256_update(&ctx_, input, length);
#else
        mbedtls_sha256_update_ret(&ctx_, input, length);
#endif
    }
    void finish(unsigned char digest[32])
    {
#if MBEDTLS_VERSION_MAJOR >= 3
        mbedtls_sha256_finish(&ctx_, digest);
#else
        mbedtls_sha256_finish_ret(&ctx_, digest);
#endif
    }

private:
    mbedtls_sha256_context ctx_;
};

} // namespace talven::mbed
