// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The aes_ entry points as the AES module sees them: which calls reach it and
// with which modes, what they allocate, how a refusal by the module comes back,
// and that refused calls read no buffer. This test program interposes the
// module's functions and malloc (Linux, dynamic linking).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "oracle.h"

namespace {
std::atomic<int> setkey_calls{0};
std::atomic<int> allocations{0};
std::atomic<int> foreign_modes{0}; // modes other than the module's 0 and 1
std::atomic<bool> refuse_setkey{false};
constexpr int kModuleRefusal = -0x0025; // a code of the module's own

template <class Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void note_mode(int mode)
{
    if (mode != 0 && mode != 1)
        ++foreign_modes;
}
} // namespace

extern "C" {

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);

void *malloc(size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size)
{
    ++allocations;
    return __libc_calloc(n, size);
}

using SetKeyFn = int (*)(void *, const unsigned char *, unsigned int);

int mbedtls_aes_setkey_enc(void *ctx, const unsigned char *key, unsigned int bits)
{
    ++setkey_calls;
    static const auto real = next<SetKeyFn>("mbedtls_aes_setkey_enc");
    return refuse_setkey ? kModuleRefusal : real(ctx, key, bits);
}

int mbedtls_aes_setkey_dec(void *ctx, const unsigned char *key, unsigned int bits)
{
    ++setkey_calls;
    static const auto real = next<SetKeyFn>("mbedtls_aes_setkey_dec");
    return refuse_setkey ? kModuleRefusal : real(ctx, key, bits);
}

int mbedtls_aes_crypt_ecb(void *ctx, int mode, const unsigned char input[16], unsigned char output[16])
{
    note_mode(mode);
    using Fn = int (*)(void *, int, const unsigned char *, unsigned char *);
    static const auto real = next<Fn>("mbedtls_aes_crypt_ecb");
    return real(ctx, mode, input, output);
}

int mbedtls_aes_crypt_cbc(void *ctx, int mode, size_t length, unsigned char iv[16],
                          const unsigned char *input, unsigned char *output)
{
    note_mode(mode);
    using Fn = int (*)(void *, int, size_t, unsigned char *, const unsigned char *, unsigned char *);
    static const auto real = next<Fn>("mbedtls_aes_crypt_cbc");
    return real(ctx, mode, length, iv, input, output);
}

int mbedtls_aes_crypt_cfb128(void *ctx, int mode, size_t length, size_t *iv_off, unsigned char iv[16],
                             const unsigned char *input, unsigned char *output)
{
    note_mode(mode);
    using Fn = int (*)(void *, int, size_t, size_t *, unsigned char *, const unsigned char *,
                       unsigned char *);
    static const auto real = next<Fn>("mbedtls_aes_crypt_cfb128");
    return real(ctx, mode, length, iv_off, iv, input, output);
}

} // extern "C"

namespace {

const oracle::Key kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// A page that may be neither read nor written: handing it out as a buffer
// shows that a call leaves the buffer alone.
class Untouchable {
public:
    Untouchable()
    {
        size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mem_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~Untouchable() { munmap(mem_, size_); }
    Untouchable(const Untouchable &) = delete;
    Untouchable &operator=(const Untouchable &) = delete;
    bool ok() const { return mem_ != MAP_FAILED; }
    unsigned char *bytes() const { return static_cast<unsigned char *>(mem_); }

private:
    size_t size_ = 0;
    void *mem_ = MAP_FAILED;
};

TEST(BlockCipherModule, RejectedKeySizeReachesNeitherTheModuleNorTheKey)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data());
    ASSERT_NE(ctx, nullptr);
    Untouchable key;
    ASSERT_TRUE(key.ok());
    setkey_calls = 0;
    // Byte multiples between the sizes and an odd one: the module would refuse
    // them too, but the result promises this interface's own check.
    for (int keysize : {0, 127, 129, 136, 160, 200, 224, 248, 255, 384, -128, 0x10080, INT_MIN}) {
        EXPECT_EQ(aes_setkey_enc(ctx, key.bytes(), keysize), QR_AES_ERR_INVALID_KEY_LENGTH);
        EXPECT_EQ(aes_setkey_dec(ctx, key.bytes(), keysize), QR_AES_ERR_INVALID_KEY_LENGTH);
    }
    EXPECT_EQ(setkey_calls.load(), 0);
    qr_delete_ctx(ctx);
}

TEST(BlockCipherModule, RefusalByTheModuleIsInvalidKeyLength)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data());
    ASSERT_NE(ctx, nullptr);
    const unsigned char key[32] = {};
    refuse_setkey = true;
    for (int keysize : {128, 192, 256}) {
        EXPECT_EQ(aes_setkey_enc(ctx, key, keysize), QR_AES_ERR_INVALID_KEY_LENGTH) << keysize;
        EXPECT_EQ(aes_setkey_dec(ctx, key, keysize), QR_AES_ERR_INVALID_KEY_LENGTH) << keysize;
    }
    refuse_setkey = false;
    qr_delete_ctx(ctx);
}

// The module defines only modes 0 and 1; the key is expanded by the key-schedule
// calls alone; nothing is allocated.
TEST(BlockCipherModule, CryptCallsPassItsTwoModesAllocateNothingAndNeverRekey)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data());
    ASSERT_NE(ctx, nullptr);
    unsigned char in[64] = {1, 2, 3}, out[64], iv[16] = {};
    int rc = 0;
    rc |= aes_crypt_ecb(ctx, 1, in, out); // resolves the interposers' next functions
    rc |= aes_crypt_cbc(ctx, 1, 16, iv, in, out);
    int offset = 0;
    rc |= aes_crypt_cfb128(ctx, 1, 16, &offset, iv, in, out);

    setkey_calls = 0;
    allocations = 0;
    foreign_modes = 0;
    for (int mode : {0, 1, 2, -1, INT_MAX, INT_MIN}) {
        rc |= aes_crypt_ecb(ctx, mode, in, out);
        rc |= aes_crypt_cbc(ctx, mode, 64, iv, in, out);
        offset = 7;
        rc |= aes_crypt_cfb128(ctx, mode, 37, &offset, iv, in, out);
    }
    const int rekeys = setkey_calls, allocated = allocations, foreign = foreign_modes;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rekeys, 0);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(foreign, 0);
    qr_delete_ctx(ctx);
}

TEST(BlockCipherModule, RefusedAndEmptyCallsReadNoBuffer)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data());
    ASSERT_NE(ctx, nullptr);
    Untouchable page;
    ASSERT_TRUE(page.ok());
    unsigned char *p = page.bytes();
    for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
        for (int len : {0, -16, INT_MIN})
            EXPECT_EQ(aes_crypt_cbc(ctx, dir, len, p, p, p), 0) << len;
        for (int len : {1, 17, -1})
            EXPECT_EQ(aes_crypt_cbc(ctx, dir, len, p, p, p), QR_AES_ERR_INVALID_INPUT_LENGTH) << len;
        struct Case { int offset, length; };
        for (const Case &c : {Case{16, 4}, Case{-1, 4}, Case{0, -1}}) {
            int offset = c.offset;
            EXPECT_EQ(aes_crypt_cfb128(ctx, dir, c.length, &offset, p, p, p), QR_AES_ERR_BAD_INPUT);
        }
        int offset = 3;
        EXPECT_EQ(aes_crypt_cfb128(ctx, dir, 0, &offset, p, p, p), 0);
    }
    qr_delete_ctx(ctx);
}

} // namespace
