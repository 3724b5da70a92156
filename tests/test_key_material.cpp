// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Key material inside a live context and the default key that the build was
// configured with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "oracle.h"
#include "qr_ctx.h" // the context's bytes, to look for what an old key left there

namespace {

using oracle::CtxPtr;

std::uint32_t word_at(const unsigned char *p)
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The round-key words that the context's schedule holds: (rounds + 1) * 4.
std::set<std::uint32_t> schedule_words(const qr_ctx *ctx)
{
    const auto *rk = reinterpret_cast<const unsigned char *>(talven::mbed::aes_round_keys(&ctx->aes));
    std::set<std::uint32_t> words;
    for (int i = 0; i < 4 * (talven::mbed::aes_rounds(&ctx->aes) + 1); ++i)
        words.insert(word_at(rk + 4 * i));
    return words;
}

// Words of `old` found at any byte offset of the context, except those that the
// new schedule holds as well.
std::set<std::uint32_t> left_behind(const qr_ctx *ctx, const std::set<std::uint32_t> &old)
{
    const std::set<std::uint32_t> current = schedule_words(ctx);
    const auto *bytes = reinterpret_cast<const unsigned char *>(ctx);
    std::set<std::uint32_t> found;
    for (std::size_t i = 0; i + 4 <= sizeof(qr_ctx); ++i) {
        const std::uint32_t w = word_at(bytes + i);
        if (old.count(w) != 0 && current.count(w) == 0)
            found.insert(w);
    }
    return found;
}

// After a 256-bit schedule of either direction, a 128-bit key schedule through
// any of the three calls leaves no word of the old schedule in the context (the
// module alone writes only the 44 words that a 128-bit schedule needs, and the
// old key can be computed back from the 16 that would remain).
TEST(KeyMaterial, RekeyLeavesNoWordOfTheOldSchedule)
{
    const oracle::Bytes old_key = oracle::hex("603deb1015ca71be2b73aef0857d7781"
                                              "1f352c073b6108d72d9810a30914dff4");
    const oracle::Key &new_key = oracle::kRampKey;
    struct Rekey { const char *name; std::function<int(qr_ctx *)> call; };
    const Rekey rekeys[] = {
        {"qr_set_ctx_key", [&](qr_ctx *c) { return qr_set_ctx_key(c, new_key.data()); }},
        {"aes_setkey_enc", [&](qr_ctx *c) { return aes_setkey_enc(c, new_key.data(), 128); }},
        {"aes_setkey_dec", [&](qr_ctx *c) { return aes_setkey_dec(c, new_key.data(), 128); }},
    };
    for (const Rekey &r : rekeys) {
        for (bool old_dec : {false, true}) {
            const CtxPtr ctx(qr_new_ctx(new_key.data()));
            ASSERT_NE(ctx, nullptr);
            ASSERT_EQ(old_dec ? aes_setkey_dec(ctx.get(), old_key.data(), 256)
                              : aes_setkey_enc(ctx.get(), old_key.data(), 256), 0);
            const std::set<std::uint32_t> old = schedule_words(ctx.get());
            ASSERT_EQ(old.size(), 60u);
            ASSERT_EQ(r.call(ctx.get()), 0);
            EXPECT_EQ(left_behind(ctx.get(), old).size(), 0u)
                << r.name << " over a 256-bit " << (old_dec ? "decryption" : "encryption") << " schedule";
        }
    }
}

#ifdef TALVEN_TEST_DEFAULT_KEY_FILE
// The file the build took its default key from: 32 hex digits, white space ignored.
oracle::Key configured_default_key()
{
    std::FILE *f = std::fopen(TALVEN_TEST_DEFAULT_KEY_FILE, "r");
    if (f == nullptr)
        throw std::runtime_error("cannot open " TALVEN_TEST_DEFAULT_KEY_FILE);
    std::string digits;
    for (int c; (c = std::fgetc(f)) != EOF;)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            digits += static_cast<char>(c);
    std::fclose(f);
    const oracle::Bytes bytes = oracle::hex(digits);
    if (bytes.size() != 16)
        throw std::runtime_error("the default key file does not hold 16 bytes");
    oracle::Key k;
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

TEST(KeyMaterial, DefaultKeyIsTheConfiguredOne)
{
    EXPECT_EQ(oracle::default_key(), configured_default_key());
}
#endif

#ifdef TALVEN_TEST_NO_DEPLOYMENT_KEY
// A build without a deployment key holds the zero placeholder.
TEST(KeyMaterial, DefaultKeyIsTheZeroPlaceholder)
{
    EXPECT_EQ(oracle::default_key(), oracle::Key{});
}
#endif

} // namespace
