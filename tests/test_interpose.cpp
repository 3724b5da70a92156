// Failure paths that only the outside world can cause: a sealing step that
// reports failure and memory exhaustion. This test program interposes the AES
// module's CBC function and malloc (Linux, dynamic linking); the library itself
// has no switch for them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "access_records.h"
#include "oracle.h"

namespace {
std::atomic<bool> fail_cbc{false};
std::atomic<bool> fail_malloc{false};
constexpr int kCbcFailure = -0x0022; // the AES module's "invalid input length"
} // namespace

extern "C" {

void *__libc_malloc(size_t size);

void *malloc(size_t size)
{
    if (fail_malloc.load())
        return nullptr;
    return __libc_malloc(size);
}

int mbedtls_aes_crypt_cbc(void *ctx, int mode, size_t length, unsigned char iv[16],
                          const unsigned char *input, unsigned char *output)
{
    if (fail_cbc.load())
        return kCbcFailure;
    using Fn = int (*)(void *, int, size_t, unsigned char *, const unsigned char *, unsigned char *);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "mbedtls_aes_crypt_cbc"));
    return real(ctx, mode, length, iv, input, output);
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

} // namespace
