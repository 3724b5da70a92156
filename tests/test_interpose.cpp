// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Failure paths that only the outside world can cause: a sealing step or a key
// schedule that the AES module refuses, and memory exhaustion; and what key
// material is left behind in released or dead memory. This test program
// interposes the AES module's CBC and key-schedule functions, malloc and free
// (Linux, dynamic linking); the library itself has no switch for them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "access_records.h"
#include "oracle.h"

namespace {
std::atomic<bool> fail_cbc{false};
std::atomic<bool> fail_malloc{false};
std::atomic<bool> fail_setkey{false};
constexpr int kCbcFailure = -0x0022; // the AES module's "invalid input length"
constexpr int kSetkeyFailure = -0x0020; // the AES module's "invalid key length"

std::atomic<const unsigned char *> last_sealed_input{nullptr};
// One watched allocation: its size, and a copy of its bytes as free received them.
std::atomic<bool> watch_next_malloc{false};
std::atomic<void *> watched{nullptr};
std::size_t watched_size = 0;
unsigned char freed_bytes[4096];
std::atomic<bool> watched_freed{false};
} // namespace

extern "C" {

void *__libc_malloc(size_t size);
void __libc_free(void *p);

void *malloc(size_t size)
{
    if (fail_malloc.load())
        return nullptr;
    void *p = __libc_malloc(size);
    if (watch_next_malloc.exchange(false)) {
        watched_size = size;
        watched = p;
    }
    return p;
}

void free(void *p)
{
    if (p != nullptr && p == watched.load() && watched_size <= sizeof freed_bytes) {
        std::memcpy(freed_bytes, p, watched_size);
        watched = nullptr;
        watched_freed = true;
    }
    __libc_free(p);
}

int mbedtls_aes_crypt_cbc(void *ctx, int mode, size_t length, unsigned char iv[16],
                          const unsigned char *input, unsigned char *output)
{
    last_sealed_input = input;
    if (fail_cbc.load())
        return kCbcFailure;
    using Fn = int (*)(void *, int, size_t, unsigned char *, const unsigned char *, unsigned char *);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "mbedtls_aes_crypt_cbc"));
    return real(ctx, mode, length, iv, input, output);
}

int mbedtls_aes_setkey_enc(void *ctx, const unsigned char *key, unsigned int bits)
{
    if (fail_setkey.load())
        return kSetkeyFailure;
    using Fn = int (*)(void *, const unsigned char *, unsigned int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "mbedtls_aes_setkey_enc"));
    return real(ctx, key, bits);
}

} // extern "C"

namespace {

const oracle::Key kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct FailCbc {
    FailCbc() { fail_cbc = true; }
    ~FailCbc() { fail_cbc = false; }
};

TEST(SealingFailure, IsPassedOnAndGeneratorsWriteNothing)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data());
    ASSERT_NE(ctx, nullptr);
    char ok_text[QR_CODE_HEX_LEN];
    ASSERT_EQ(qr_GenId4(ctx, 1, ok_text), QR_OK); // the interposer forwards normally

    {
        FailCbc failing;
        qr_code in{}, out;
        std::memset(&out, 0x77, sizeof out);
        EXPECT_EQ(qr_code_encypt(ctx, &in, &out), kCbcFailure);

        struct Gen { const char *name; int (*call)(qr_ctx *, char *); };
        const Gen gens[] = {
            {"id4", [](qr_ctx *c, char *b) { return qr_GenId4(c, 7, b); }},
            {"id7", [](qr_ctx *c, char *b) { return qr_GenId7(c, 515, b); }},
            {"light", [](qr_ctx *c, char *b) { return qr_GenLightConf(c, 3, 250, 2, b); }},
            {"set key", [](qr_ctx *c, char *b) { return qr_GenSetAesKey(c, kKey.data(), b); }},
            {"set default key", [](qr_ctx *c, char *b) { return qr_GenSetDefaultAesKey(c, b); }},
            {"access", [](qr_ctx *c, char *b) {
                 qr_useracc user = acc::worked_example();
                 return qr_GenAccess(c, 7, &user, b);
             }},
        };
        for (const Gen &g : gens) {
            char buf[QR_CODE_HEX_LEN];
            std::memset(buf, '#', sizeof buf);
            EXPECT_EQ(g.call(ctx, buf), QR_ERR_CRYPT) << g.name;
            EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#')) << g.name;
        }
    }
    qr_delete_ctx(ctx);
}

struct FailSetkey {
    FailSetkey() { fail_setkey = true; }
    ~FailSetkey() { fail_setkey = false; }
};

// Re-keying reports the module's own result; creating does not look at it.
TEST(KeyScheduleRefused, RekeyPassesTheResultOnAndCreateStillReturnsTheContext)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data()); // the module's first use, before any refusal
    ASSERT_NE(ctx, nullptr);
    qr_ctx *made = nullptr, *made_default = nullptr;
    int rekeyed = 0;
    {
        FailSetkey failing;
        rekeyed = qr_set_ctx_key(ctx, kKey.data());
        made = qr_new_ctx(kKey.data());
        made_default = qr_new_default_ctx();
    }
    EXPECT_EQ(rekeyed, kSetkeyFailure);
    EXPECT_NE(made, nullptr);
    EXPECT_NE(made_default, nullptr);
    qr_delete_ctx(made);
    qr_delete_ctx(made_default);
    qr_delete_ctx(ctx);
}

TEST(MemoryExhausted, CreateReturnsNullAndReadsNoKey)
{
    // A key behind an inaccessible page: reading it would crash the test.
    const long page = sysconf(_SC_PAGESIZE);
    void *mem = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);

    fail_malloc = true;
    qr_ctx *with_key = qr_new_ctx(static_cast<const uint8_t *>(mem));
    qr_ctx *with_default = qr_new_default_ctx();
    fail_malloc = false;

    EXPECT_EQ(with_key, nullptr);
    EXPECT_EQ(with_default, nullptr);
    munmap(mem, static_cast<size_t>(page));
}

// ---- key material ------------------------------------------------------------

const oracle::Key kSecret = {0xC0, 0xFF, 0xEE, 0x11, 0x22, 0x33, 0x44, 0x55,
                             0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};

bool holds(const unsigned char *bytes, std::size_t n, const oracle::Key &key)
{
    return std::search(bytes, bytes + n, key.begin(), key.end()) != bytes + n;
}

TEST(KeyMaterial, ReleaseWipesTheKeySchedule)
{
    watch_next_malloc = true;
    qr_ctx *ctx = qr_new_ctx(kSecret.data());
    ASSERT_EQ(watched.load(), static_cast<void *>(ctx)) << "the context is not the one allocation";
    watched_freed = false;
    qr_delete_ctx(ctx);
    ASSERT_TRUE(watched_freed.load()) << "the context was not released with free";
    // An AES-128 encryption schedule begins with the key itself.
    EXPECT_FALSE(holds(freed_bytes, watched_size, kSecret));
    EXPECT_EQ(std::count(freed_bytes, freed_bytes + watched_size, 0), static_cast<long>(watched_size))
        << "the released context still holds nonzero bytes";
}

// The plain record of a key-change code carries the key in clear; once sealed,
// the generator wipes it. The record's stack slot is read right after the call.
TEST(KeyMaterial, KeyChangeCodesWipeTheirPlainRecordOnceSealed)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data());
    ASSERT_NE(ctx, nullptr);
    const oracle::DefaultKeyRestore restore;
    std::memcpy(qr_default_key, kSecret.data(), kSecret.size());
    for (bool use_default : {false, true}) {
        char text[QR_CODE_HEX_LEN];
        last_sealed_input = nullptr;
        const int status = use_default ? qr_GenSetDefaultAesKey(ctx, text)
                                       : qr_GenSetAesKey(ctx, kSecret.data(), text);
        const volatile unsigned char *record = last_sealed_input.load();
        unsigned char left[QR_CODE_LEN] = {};
        if (record != nullptr)
            for (std::size_t i = 0; i < sizeof left; ++i)
                left[i] = record[i];
        ASSERT_EQ(status, QR_OK);
        ASSERT_NE(record, nullptr);
        EXPECT_FALSE(holds(left, sizeof left, kSecret)) << (use_default ? "default key" : "own key");
        // All of the carried key's bytes 10-25, not just enough to break the 16-byte match.
        EXPECT_EQ(std::count(left + 10, left + 26, 0), 16) << (use_default ? "default key" : "own key");
        // The code itself carries the key, sealed.
        EXPECT_TRUE(holds(oracle::open_code(kKey, std::string_view(text, sizeof text)).data(),
                          QR_CODE_LEN, kSecret));
    }
    qr_delete_ctx(ctx);
}

} // namespace
