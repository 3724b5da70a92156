// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's key hygiene in process: after inspect has decrypted a key
// change code, no byte pattern of the context key (its bytes or its text) or of
// the carried key is left in the stack memory that inspect used; a Key's bytes
// are zero once it is destroyed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "inspect.h"
#include "io.h"
#include "keys.h"
#include "sample_keys.h"
#include "talven.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALVEN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALVEN_SANITIZED 1
#endif
#endif

namespace {

// Sanitizers move locals to stacks of their own: the probe cannot see them.
#ifdef TALVEN_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "locals live outside the stack in a sanitizer build"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

constexpr size_t kProbe = 256 * 1024;

// Looks through the stack below the caller's frame, where the callee just
// returned from ran, for `needle`. Reads memory it did not write: the asm
// statement tells the compiler the array may hold anything.
__attribute__((noinline)) bool stack_holds(const std::vector<unsigned char> &needle)
{
    unsigned char area[kProbe];
    asm volatile("" : : "r"(area) : "memory");
    const void *found = memmem(area, sizeof area, needle.data(), needle.size());
    asm volatile("" : : "r"(area) : "memory");
    return found != nullptr;
}

// The control: leaves a copy of `key` on the stack, unwiped.
__attribute__((noinline)) void leave_on_stack(const std::vector<unsigned char> &key)
{
    unsigned char copy[4096];
    std::memcpy(copy + 2048, key.data(), key.size());
    asm volatile("" : : "r"(copy) : "memory");
}

std::vector<unsigned char> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

std::string hex_text(const unsigned char *p, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

TEST(CliHygiene, ProbeSeesAKeyLeftOnTheStack)
{
    SKIP_WHEN_SANITIZED();
    const std::vector<unsigned char> key(support::kSampleKey.begin(), support::kSampleKey.end());
    leave_on_stack(key);
    EXPECT_TRUE(stack_holds(key));
}

TEST(CliHygiene, KeyIsZeroAfterItDies)
{
    alignas(talven_cli::Key) unsigned char storage[sizeof(talven_cli::Key)];
    auto *key = new (storage) talven_cli::Key;
    std::memcpy(key->data(), support::kSampleKey.data(), talven_cli::Key::size());
    asm volatile("" : : "r"(storage) : "memory");
    key->~Key();
    asm volatile("" : : "r"(storage) : "memory");
    EXPECT_EQ(std::vector<unsigned char>(storage, storage + sizeof storage),
              std::vector<unsigned char>(sizeof storage, 0));
}

TEST(CliHygiene, InspectLeavesNoKeyOnTheStack)
{
    SKIP_WHEN_SANITIZED();
    const auto &context_key = support::kSampleKey;
    const auto &carried = support::kRampKey;
    std::string dir = (std::filesystem::temp_directory_path() / "talven-hygiene.XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string key_path = std::string(dir) + "/key";
    {
        FILE *f = std::fopen(key_path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%s\n", hex_text(context_key.data(), 16).c_str());
        std::fclose(f);
        chmod(key_path.c_str(), 0600);
    }
    char code[QR_CODE_HEX_LEN];
    {
        qr_ctx *ctx = qr_new_ctx(context_key.data());
        ASSERT_EQ(qr_GenSetAesKey(ctx, carried.data(), code), QR_OK);
        qr_delete_ctx(ctx);
    }

    talven_cli::InspectOptions o;
    o.code.assign(code, sizeof code);
    o.key.key_file = key_path;
    // What inspect prints (the carried key among it) goes nowhere.
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const int status = talven_cli::run(o);
    talven_cli::standard_output().flush_and_wipe();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    std::remove(key_path.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(status, 0);

    const std::vector<unsigned char> needles[] = {
        {context_key.begin(), context_key.end()},
        bytes_of(hex_text(context_key.data(), 16)),
        {carried.begin(), carried.end()},
    };
    for (const auto &needle : needles)
        EXPECT_FALSE(stack_holds(needle)) << "left on the stack: " << hex_text(needle.data(), needle.size());
}

} // namespace
