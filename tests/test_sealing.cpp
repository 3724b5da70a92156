// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Sealing (AES-128-CBC, zero IV) and the text form.
#include <gtest/gtest.h>

#include <cstdio>

#include "hex_text.h" // the library's internal text forms
#include "fixtures.h"
#include "oracle.h"

namespace {

// Holds qr_code_encypt and the hex conversion against independent results. The Sealing fixture
// fills one 48-byte record, and seal() runs it through the library's context so that the tests can
// compare the bytes with the oracle's CBC, with a repeated call, with an in-place call and with a
// record changed in one bit. The TextForm tests need no context: they compare the conversion with
// printf and with literal text.
const oracle::Key kKey = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe,
                          0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81};

class Sealing : public support::ContextTest {
protected:
    Sealing() : ContextTest(kKey)
    {
        // The bytes run 11, 48, 85 and so on modulo 256. As 37 is odd, all 48 differ, so the three
        // blocks differ too and a swapped or repeated block could not pass unnoticed.
        for (int i = 0; i < QR_CODE_LEN; ++i)
            reinterpret_cast<uint8_t *>(&plain_)[i] = static_cast<uint8_t>(i * 37 + 11);
    }

    oracle::Bytes48 seal(const qr_code &in)
    {
        qr_code out;
        EXPECT_EQ(qr_code_encypt(ctx_, &in, &out), 0);
        return oracle::bytes_of(out);
    }

    qr_code plain_{};
};

TEST_F(Sealing, MatchesIndependentCbcAndOpensBack)
{
    const auto sealed = seal(plain_);
    EXPECT_EQ(sealed, oracle::cbc128(kKey, oracle::bytes_of(plain_), true));
    EXPECT_EQ(oracle::cbc128(kKey, sealed, false), oracle::bytes_of(plain_));
}

TEST_F(Sealing, IsDeterministicAndWorksInPlace)
{
    const auto first = seal(plain_);
    EXPECT_EQ(seal(plain_), first);

    // Input and output are the same object here, so a sealing that wrote over input it had not yet
    // read would give other bytes.
    qr_code inplace = plain_;
    ASSERT_EQ(qr_code_encypt(ctx_, &inplace, &inplace), 0);
    EXPECT_EQ(oracle::bytes_of(inplace), first);
}

// CBC chaining: a change reaches its own block and every later one, never an
// earlier one.
TEST_F(Sealing, ChangeReachesOnlyItsBlockAndLaterOnes)
{
    const auto base = seal(plain_);
    struct Case { int byte; int first_changed_block; };
    // The cases are the first and last byte of each block. For byte 16, block 0 must stay equal
    // and blocks 1 and 2 must both differ, so a missing chain fails as well as a change that
    // reaches back.
    for (const Case &c : {Case{0, 0}, Case{15, 0}, Case{16, 1}, Case{31, 1}, Case{32, 2},
                          Case{47, 2}}) {
        qr_code changed = plain_;
        reinterpret_cast<uint8_t *>(&changed)[c.byte] ^= 0x01;
        const auto sealed = seal(changed);
        for (int block = 0; block < 3; ++block) {
            const bool same = std::memcmp(&sealed[16 * block], &base[16 * block], 16) == 0;
            EXPECT_EQ(same, block < c.first_changed_block) << "byte " << c.byte << " block " << block;
        }
    }
}

TEST(TextForm, EveryByteValueGivesItsTwoUppercaseDigits)
{
    // Starts are 0, 48, up to 240; the last record wraps from 255 to 0, so six records cover all
    // 256 values.
    for (int start = 0; start < 256; start += QR_CODE_LEN) {
        qr_code in;
        auto *bytes = reinterpret_cast<uint8_t *>(&in);
        for (int i = 0; i < QR_CODE_LEN; ++i)
            bytes[i] = static_cast<uint8_t>(start + i);
        support::CodeBuffer out;
        qr_code_to_hex(&in, out.out());
        const std::string text = out.text();
        for (int i = 0; i < QR_CODE_LEN; ++i) {
            char expected[3];
            std::snprintf(expected, sizeof expected, "%02X", bytes[i]);
            EXPECT_EQ(text.substr(2 * i, 2), expected);
        }
        EXPECT_TRUE(out.tail_intact()) << "wrote past character 96";
    }
}

// Every byte value at every position (record s holds s, s+1, ... s+47), so
// each value passes through every lane of the vector form: the vector form,
// the plain form, the exported function and printf all agree.
TEST(TextForm, FastFormMatchesPlainFormForEveryByteValueAtEveryPosition)
{
    for (int s = 0; s < 256; ++s) {
        unsigned char in[QR_CODE_LEN];
        std::string expected;
        for (int i = 0; i < QR_CODE_LEN; ++i) {
            // The cast wraps past 255: with s = 250, byte 6 is 0.
            in[i] = static_cast<unsigned char>(s + i);
            char two[3];
            std::snprintf(two, sizeof two, "%02X", in[i]);
            expected += two;
        }
        char plain[QR_CODE_HEX_LEN], exported[QR_CODE_HEX_LEN];
        talven::hex::plain(in, plain);
        qr_code_to_hex(reinterpret_cast<const qr_code *>(in), exported);
        ASSERT_EQ(std::string(plain, sizeof plain), expected) << "start " << s;
        ASSERT_EQ(std::string(exported, sizeof exported), expected) << "start " << s;
#ifdef TALVEN_HEX_X86
        char vec[QR_CODE_HEX_LEN];
        talven::hex::sse2(in, vec);
        ASSERT_EQ(std::string(vec, sizeof vec), expected) << "start " << s;
#endif
    }
}

TEST(TextForm, BeginsAsTheBytesRead)
{
    qr_code in{};
    const uint8_t head[4] = {0x00, 0x5A, 0xA5, 0xFF};
    std::memcpy(&in, head, sizeof head);
    char out[QR_CODE_HEX_LEN];
    qr_code_to_hex(&in, out);
    EXPECT_EQ(std::string(out, 8), "005AA5FF");
}

} // namespace
