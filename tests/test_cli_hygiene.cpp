// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's key hygiene in process: after inspect has decrypted a key
// change code, no byte pattern of the context key (its bytes or its text) or of
// the carried key is left in the stack memory that inspect used; the secret
// types leave nothing behind when they die or grow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "inspect.h"
#include "io.h"
#include "request.h"
#include "sample_keys.h"
#include "secret.h"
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
    talven_core::standard_output().flush_and_wipe();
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

// ---- the secret types ---------------------------------------------------------
// Every block the program frees is looked at first, while a probe watches:
// whether it still held the needle. Sanitizers bring their own allocator.
#ifndef TALVEN_SANITIZED

struct FreedProbe {
    const unsigned char *needle = nullptr;
    size_t size = 0;
    int holding = 0; // freed blocks that held the needle
};
FreedProbe *g_probe = nullptr;

void look_at_freed(void *p)
{
    if (p != nullptr && g_probe != nullptr && memmem(p, malloc_usable_size(p), g_probe->needle, g_probe->size) != nullptr)
        ++g_probe->holding;
}

// How many blocks freed while `body` ran held `needle`. No allocation of the
// test's own runs meanwhile.
template <class Body> int freed_holding(const std::vector<unsigned char> &needle, Body body)
{
    FreedProbe probe{needle.data(), needle.size(), 0};
    g_probe = &probe;
    body();
    g_probe = nullptr;
    return probe.holding;
}

const std::string kKeyText = "00112233445566778899aabbccddeeff";
const std::vector<unsigned char> kKeyTextBytes(kKeyText.begin(), kKeyText.end());

TEST(SecretTypes, ProbeSeesAStringThatGrewLeaveItsKeyBehind)
{
    EXPECT_GT(freed_holding(kKeyTextBytes,
                            [] {
                                std::string s;
                                s.reserve(40);
                                s += kKeyText;
                                for (int i = 0; i < 100; ++i)
                                    s += "more text, and more";
                            }),
              0);
}

TEST(SecretTypes, SecretBytesLeavesNothingWhenItGrowsShrinksOrDies)
{
    std::vector<int> after;
    // Each case leaves its buffer holding the key text in the storage it
    // frees: growing, from a copy, shrinking, dying, moved over.
    after.push_back(freed_holding(kKeyTextBytes, [] {
        talven_core::SecretBytes b;
        b.append(kKeyText);
        for (int i = 0; i < 1000; ++i)
            b.append("more text, and more");
    }));
    after.push_back(freed_holding(kKeyTextBytes, [] {
        talven_core::SecretBytes b;
        b.append(kKeyText);
        talven_core::SecretBytes copy = b;
        copy.resize(1 << 16);
        b = talven_core::SecretBytes();
    }));
    after.push_back(freed_holding(kKeyTextBytes, [] {
        std::vector<talven_core::SecretBytes> rows;
        for (int i = 0; i < 100; ++i) {
            rows.emplace_back();
            rows.back().append(kKeyText);
        }
    }));
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], 0) << "case " << i;

    // clear() and a smaller resize() wipe the bytes they drop, in place.
    talven_core::SecretBytes b;
    b.append(kKeyText);
    b.append(kKeyText);
    const char *p = b.data();
    b.resize(kKeyText.size());
    EXPECT_EQ(std::string(p + kKeyText.size(), kKeyText.size()), std::string(kKeyText.size(), '\0'));
    b.clear();
    EXPECT_EQ(std::string(p, kKeyText.size()), std::string(kKeyText.size(), '\0'));
}

TEST(SecretTypes, KeyIsZeroOnceItDies)
{
    alignas(talven_core::Key) unsigned char storage[sizeof(talven_core::Key)] = {};
    auto *key = new (storage) talven_core::Key;
    std::memcpy(key->data(), support::kSampleKey.data(), key->size());
    std::destroy_at(key);
    // The bytes it held, read after it died: the compiler may assume nothing.
    asm volatile("" : : "r"(storage) : "memory");
    EXPECT_EQ(std::vector<unsigned char>(storage, storage + sizeof storage),
              std::vector<unsigned char>(sizeof storage, 0));
}

// The batch keeps requests that wait for a chunk in a vector that grows: the
// new keys of the requests it moved out of freed storage are wiped.
TEST(SecretTypes, RequestsLeaveNoKeyWhenTheirVectorGrows)
{
    const std::vector<unsigned char> key(support::kRampKey.begin(), support::kRampKey.end());
    EXPECT_EQ(freed_holding(key,
                            [&] {
                                std::vector<talven_core::Request> waiting;
                                for (int i = 0; i < 100; ++i) {
                                    talven_core::Request r{};
                                    r.kind = talven_core::Kind::SetKey;
                                    std::memcpy(r.new_key.data(), key.data(), key.size());
                                    waiting.push_back(r);
                                }
                                waiting.clear();
                            }),
              0);
}

#endif

} // namespace

#ifndef TALVEN_SANITIZED
// The probe's hooks: every block freed through delete passes look_at_freed.
// new and delete are replaced as a pair, over malloc() and free().
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size)
{
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    look_at_freed(p);
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    look_at_freed(p);
    std::free(p);
}
#endif
