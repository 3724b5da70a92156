// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Key-change codes.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "oracle.h"

namespace {

using oracle::CtxPtr;
using oracle::Key;

// Checks the two calls that put a key into a code: one carries the key it is given, the other
// whatever qr_default_key holds. set_key() and set_default_key() produce the text, key_record()
// builds the record expected in it, and the tests compare the two through the oracle, either by
// opening the text or by sealing the record. Tests that write to qr_default_key use the DefaultKey
// fixture.
constexpr const Key &kSealKey = oracle::kSampleKey;
const Key kOtherSealKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                           0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
constexpr const Key &kCarried = oracle::kRampKey;

oracle::Bytes48 key_record(const Key &carried)
{
    // Type 00 and length 10 hex, which is 16: the carried key takes bytes 10-25, and the 22 bytes
    // after it stay zero.
    oracle::Bytes48 r = oracle::record("50525351 A5A5A5A5 00 10"
                                       "00000000000000000000000000000000"
                                       "00000000000000000000000000000000000000000000");
    std::memcpy(r.data() + 10, carried.data(), carried.size());
    return r;
}

CtxPtr make_ctx(const Key &k)
{
    CtxPtr ctx(qr_new_ctx(k.data()));
    EXPECT_NE(ctx, nullptr);
    return ctx;
}

std::string set_key(const qr_ctx *ctx, const Key &carried)
{
    support::CodeBuffer buf;
    EXPECT_EQ(qr_GenSetAesKey(ctx, carried.data(), buf.out()), QR_OK);
    EXPECT_TRUE(buf.tail_intact());
    return buf.text();
}

std::string set_default_key(const qr_ctx *ctx)
{
    support::CodeBuffer buf;
    EXPECT_EQ(qr_GenSetDefaultAesKey(ctx, buf.out()), QR_OK);
    EXPECT_TRUE(buf.tail_intact());
    return buf.text();
}

class DefaultKey : public support::DefaultKeyTest {};

TEST(SetAesKey, CarriesTheKeyInClearUnderTheContextKey)
{
    const CtxPtr ctx = make_ctx(kSealKey);
    // The last case seals a key under itself, which must give an ordinary record like the others.
    for (const Key &carried : {kCarried, Key{}, kSealKey}) {
        const std::string text = set_key(ctx.get(), carried);
        EXPECT_EQ(oracle::open_code(kSealKey, text), key_record(carried));
        EXPECT_EQ(text, oracle::seal_text(kSealKey, key_record(carried)));
    }
}

TEST(SetAesKey, TextDependsOnTheSealingKeyOnly)
{
    const CtxPtr a = make_ctx(kSealKey), b = make_ctx(kOtherSealKey);
    const std::string under_a = set_key(a.get(), kCarried);
    EXPECT_NE(set_key(b.get(), kCarried), under_a);
    EXPECT_EQ(set_key(a.get(), kCarried), under_a);
}

TEST_F(DefaultKey, DefaultCodeEqualsCodeWithACopyOfTheDefaultKey)
{
    const CtxPtr ctx = make_ctx(kSealKey);
    EXPECT_EQ(set_default_key(ctx.get()), set_key(ctx.get(), oracle::default_key()));
}

// Read at every call: a second call after the key is assigned carries the new
// bytes, not a copy kept from the first.
TEST_F(DefaultKey, DefaultKeyIsReadAtCallTime)
{
    const CtxPtr ctx = make_ctx(kSealKey);
    // A copy taken before the write to qr_default_key below; the first code is compared with it.
    const Key before = oracle::default_key();
    EXPECT_EQ(oracle::open_code(kSealKey, set_default_key(ctx.get())), key_record(before));
    std::memcpy(qr_default_key, kCarried.data(), kCarried.size());
    EXPECT_EQ(oracle::open_code(kSealKey, set_default_key(ctx.get())), key_record(kCarried));
}

TEST_F(DefaultKey, DefaultContextSealsUnderTheKeyItCarries)
{
    // The assignment must come before the context is created, because the test opens the code with
    // this key: the sealing key and the carried key both come from qr_default_key.
    std::memcpy(qr_default_key, kOtherSealKey.data(), kOtherSealKey.size());
    const CtxPtr ctx(qr_new_default_ctx());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(oracle::open_code(kOtherSealKey, set_default_key(ctx.get())),
              key_record(kOtherSealKey));
}

} // namespace
