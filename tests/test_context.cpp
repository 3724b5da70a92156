// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Cipher contexts and keys.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "oracle.h"

namespace {

using oracle::CtxPtr;
using oracle::Key;

constexpr const Key &kKeyA = oracle::kSampleKey;
const Key kKeyB = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                   0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const Key kKeyZero = {};

// The codes a context produces for a few records: enough to tell keys apart.
std::string fingerprint(const qr_ctx *ctx)
{
    std::string all;
    // The text fills all QR_CODE_HEX_LEN characters and has no terminator, so it goes through
    // oracle::text_of and is never used as a C string.
    char text[QR_CODE_HEX_LEN];
    for (uint32_t id : {0u, 7u, 0xFFFFFFFFu}) {
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a string can't do.
        EXPECT_EQ(qr_GenId4(ctx, id, text), QR_OK);
        all += oracle::text_of(text);
    }
    EXPECT_EQ(qr_GenId7(ctx, 0x00ABCDEF01234567ull, text), QR_OK);
    return all + oracle::text_of(text);
}

// Googletest refuses to mix TEST and TEST_F in one suite, so the test that writes the process-wide
// default key can't belong to Context.
class DefaultKeyGuard : public support::DefaultKeyTest {};

TEST(Context, KeyLengthConstantIs16)
{
    EXPECT_EQ(QR_AES_KEY_LEN, 16);
}

// Every other test compares results with the header's names; callers compare
// with the numbers as well, which the interface fixes.
TEST(Interface, ResultCodesHaveTheirFixedNumbers)
{
    struct Code { const char *name; int value, fixed; };
    for (const Code &c : {Code{"QR_OK", QR_OK, 0}, Code{"QR_ERR_PARAM", QR_ERR_PARAM, 2},
                          Code{"QR_ERR_CRYPT", QR_ERR_CRYPT, 4},
                          Code{"QR_AES_ERR_INVALID_KEY_LENGTH", QR_AES_ERR_INVALID_KEY_LENGTH, -0x0800},
                          Code{"QR_AES_ERR_INVALID_INPUT_LENGTH", QR_AES_ERR_INVALID_INPUT_LENGTH, -0x0810}})
        EXPECT_EQ(c.value, c.fixed) << c.name;
}

TEST(Context, DeleteNullDoesNothing)
{
    // There is nothing to compare: the test passes if the call returns.
    qr_delete_ctx(nullptr);
}

TEST(Context, SealsUnderItsKeyAsTheOracleSees)
{
    for (const Key &k : {kKeyA, kKeyB, kKeyZero}) {
        CtxPtr ctx(qr_new_ctx(k.data()));
        ASSERT_NE(ctx, nullptr);
        char text[QR_CODE_HEX_LEN];
        ASSERT_EQ(qr_GenId4(ctx.get(), 7, text), QR_OK);
        const auto plain = oracle::open_code(k, oracle::text_of(text));
        // The four letters open each plain record. They appear here only if the context sealed
        // under k itself, since decrypting with another key garbles the first block.
        EXPECT_EQ(std::memcmp(plain.data(), "PRSQ", 4), 0);
    }
}

TEST(Context, DefaultContextEqualsContextFromCopyOfDefaultKey)
{
    const Key copy = oracle::default_key();
    CtxPtr by_default(qr_new_default_ctx());
    CtxPtr by_copy(qr_new_ctx(copy.data()));
    ASSERT_NE(by_default, nullptr);
    ASSERT_NE(by_copy, nullptr);
    EXPECT_EQ(fingerprint(by_default.get()), fingerprint(by_copy.get()));
}

TEST(Context, RekeyedContextEqualsFreshContext)
{
    struct Case { Key before, after; };
    // Keys are swapped in both directions, and one case sets the same key again. Anything left of
    // the old key schedule would make the fingerprint differ from the fresh context's.
    for (const Case &c : {Case{kKeyA, kKeyB}, Case{kKeyB, kKeyA}, Case{kKeyA, kKeyA},
                          Case{kKeyZero, kKeyA}}) {
        CtxPtr ctx(qr_new_ctx(c.before.data()));
        CtxPtr fresh(qr_new_ctx(c.after.data()));
        ASSERT_EQ(qr_set_ctx_key(ctx.get(), c.after.data()), 0);
        EXPECT_EQ(fingerprint(ctx.get()), fingerprint(fresh.get()));
    }
}

TEST(Context, CallerKeyBufferIsNotKept)
{
    CtxPtr reference(qr_new_ctx(kKeyA.data()));
    const std::string expected = fingerprint(reference.get());

    Key buf = kKeyA;
    CtxPtr created(qr_new_ctx(buf.data()));
    // The overwrite has to come before the fingerprint: a context that still pointed at buf would
    // now seal under 0xEE bytes and miss the expected text.
    buf.fill(0xEE);
    EXPECT_EQ(fingerprint(created.get()), expected);

    buf = kKeyA;
    // Starting from kKeyB means a match also proves that the rekeying took effect.
    CtxPtr rekeyed(qr_new_ctx(kKeyB.data()));
    ASSERT_EQ(qr_set_ctx_key(rekeyed.get(), buf.data()), 0);
    buf.fill(0x11);
    EXPECT_EQ(fingerprint(rekeyed.get()), expected);
}

TEST_F(DefaultKeyGuard, OverwritingDefaultKeyAffectsOnlyLaterContexts)
{
    // The old key must be copied before the memcpy below destroys it.
    const Key old_key = oracle::default_key();
    CtxPtr earlier(qr_new_default_ctx());

    std::memcpy(qr_default_key, kKeyB.data(), 16);
    CtxPtr later(qr_new_default_ctx());

    CtxPtr with_old(qr_new_ctx(old_key.data()));
    CtxPtr with_new(qr_new_ctx(kKeyB.data()));
    // Both fingerprints are taken after the overwrite, so a context that looked up qr_default_key
    // at each use would fail here.
    EXPECT_EQ(fingerprint(earlier.get()), fingerprint(with_old.get()));
    EXPECT_EQ(fingerprint(later.get()), fingerprint(with_new.get()));
}

} // namespace
