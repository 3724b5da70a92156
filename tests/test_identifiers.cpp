// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Identifier codes: 4-byte and 7-byte.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "oracle.h"

namespace {

constexpr const oracle::Key &kKey = oracle::kSampleKey;

class Identifiers : public support::ContextTest {
protected:
    // plain_of opens texts with this same kKey, so the fixture's key and the opening key must
    // change together.
    Identifiers() : ContextTest(kKey) {}

    // Runs a generator into a buffer with guard bytes behind character 96 and
    // returns the plain record the text carries.
    template <class Gen> oracle::Bytes48 plain_of(Gen gen)
    {
        support::CodeBuffer buf;
        EXPECT_EQ(gen(buf.out()), QR_OK);
        // Checked after the generator has run, so a terminator written behind the text would show
        // up here.
        EXPECT_TRUE(buf.tail_intact());
        return oracle::open_code(kKey, buf.text());
    }
    oracle::Bytes48 id4(uint32_t id) { return plain_of([&](char *b) { return qr_GenId4(ctx_, id, b); }); }
    oracle::Bytes48 id7(uint64_t id) { return plain_of([&](char *b) { return qr_GenId7(ctx_, id, b); }); }
};

TEST_F(Identifiers, WorkedExamples)
{
    // Identifier 7 is stored low byte first as 07000000, then come type 02, a zero length byte and
    // 38 zero bytes, 48 in all.
    EXPECT_EQ(id4(7), oracle::record("50525351 07000000 02 00"
                                     "0000000000000000000000000000000000000000000000000000000000000000000000000000"));
    // 515 is 0x0203, so both copies start 03 02: four bytes in ident, then seven in data after
    // type 03 and length 07.
    EXPECT_EQ(id7(515), oracle::record("50525351 03020000 03 07 03020000000000"
                                       "00000000000000000000000000000000000000000000000000000000000000"));
}

TEST_F(Identifiers, Id4PutsTheIdentifierLittleEndianIntoIdentOnly)
{
    for (uint32_t id : {0u, 1u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
        // Starts zeroed, so the comparison also requires every byte that isn't set below to be
        // zero.
        oracle::Bytes48 expected{};
        std::memcpy(expected.data(), "PRSQ", 4);
        for (int i = 0; i < 4; ++i)
            expected[4 + i] = static_cast<uint8_t>(id >> (8 * i));
        expected[8] = QR_TYPE_ID4;
        EXPECT_EQ(id4(id), expected) << id;
    }
}

TEST_F(Identifiers, Id7CarriesLow56BitsInDataAndLow32InIdent)
{
    // The last value has its top byte set: the loops below never reach bits 56 to 63, so its data
    // is expected to be 01 and six zero bytes.
    for (uint64_t id : {0ull, 0xFFFFFFFFull, 0x00123456789ABCDEull, 0x00FFFFFFFFFFFFFFull,
                        0xFF00000000000001ull}) {
        oracle::Bytes48 expected{};
        std::memcpy(expected.data(), "PRSQ", 4);
        for (int i = 0; i < 4; ++i)
            expected[4 + i] = static_cast<uint8_t>(id >> (8 * i));
        expected[8] = QR_TYPE_ID7;
        // The length byte counts the data bytes that follow; 4-byte codes leave it zero.
        expected[9] = 7;
        for (int i = 0; i < 7; ++i)
            expected[10 + i] = static_cast<uint8_t>(id >> (8 * i));
        EXPECT_EQ(id7(id), expected) << std::hex << id;
    }
}

TEST_F(Identifiers, Id7IgnoresTheTopByte)
{
    char a[QR_CODE_HEX_LEN], b[QR_CODE_HEX_LEN];
    // The two identifiers differ only in the top byte, 00 against AB.
    ASSERT_EQ(qr_GenId7(ctx_, 0x0011223344556677ull, a), QR_OK);
    ASSERT_EQ(qr_GenId7(ctx_, 0xAB11223344556677ull, b), QR_OK);
    EXPECT_EQ(oracle::text_of(a), oracle::text_of(b));
}

TEST_F(Identifiers, SameIdentifierDiffersBetweenKindsAndRepeatsWithinOne)
{
    char a[QR_CODE_HEX_LEN], b[QR_CODE_HEX_LEN], c[QR_CODE_HEX_LEN];
    ASSERT_EQ(qr_GenId4(ctx_, 42, a), QR_OK);
    ASSERT_EQ(qr_GenId7(ctx_, 42, b), QR_OK);
    ASSERT_EQ(qr_GenId4(ctx_, 42, c), QR_OK);
    // Both records carry 42 in ident, but they already differ at byte 8, the type.
    EXPECT_NE(oracle::text_of(a), oracle::text_of(b));
    // Equality needs sealing without any random part, and no chaining state carried over from the
    // two calls in between.
    EXPECT_EQ(oracle::text_of(a), oracle::text_of(c));
    // The text is independent of the library's AES too.
    EXPECT_EQ(oracle::text_of(a), oracle::seal_text(kKey, id4(42)));
}

} // namespace
