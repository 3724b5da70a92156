// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Light configuration code.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "oracle.h"

namespace {

// Drives qr_GenLightConf from both sides: accepted arguments must seal to one exact 48-byte
// record, and refused ones must leave the caller's buffer as it was. The tests reach the library
// through call(), which hands back status and text, and plain() goes on to open that text with the
// oracle under the fixture's key. Expected records are spelled out in the tests, so a change of
// layout in the library shows as a mismatch.
const oracle::Key kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                          0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};

class Light : public support::ContextTest {
protected:
    Light() : ContextTest(kKey) {}

    // Status and text of one call into a buffer of '#' with guards behind it.
    int call(uint8_t mode, uint16_t value, uint8_t level, std::string &text)
    {
        support::CodeBuffer buf;
        const int status = qr_GenLightConf(ctx_, mode, value, level, buf.out());
        EXPECT_TRUE(buf.tail_intact());
        text = buf.text();
        return status;
    }
    oracle::Bytes48 plain(uint8_t mode, uint16_t value, uint8_t level)
    {
        std::string text;
        // EXPECT, since gtest's ASSERT macros return without a value and so cannot be used in a
        // function that returns one.
        EXPECT_EQ(call(mode, value, level, text), QR_OK);
        return oracle::open_code(kKey, text);
    }
};

TEST_F(Light, WorkedExample)
{
    // 250 is 0x00FA and goes in low byte first, as FA 00. Level 02 stands before it, although the
    // call takes the level last.
    const auto expected = oracle::record("50525351 5A5A5A5A 01 00 03 02 FA00"
                                         "0000000000000000000000000000000000"
                                         "0000000000000000000000000000000000");
    std::string first, second;
    ASSERT_EQ(call(3, 250, 2, first), QR_OK);
    ASSERT_EQ(call(3, 250, 2, second), QR_OK);
    EXPECT_EQ(first, oracle::seal_text(kKey, expected));
    EXPECT_EQ(second, first);
}

TEST_F(Light, AcceptedArgumentsGiveTheirFourDataBytes)
{
    struct Case { uint8_t mode; uint16_t value; uint8_t level; uint8_t data[4]; };
    const Case cases[] = {
        {3, 100, 0, {3, 0, 0x64, 0x00}},
        {3, 500, 1, {3, 1, 0xF4, 0x01}},
        {3, 250, 2, {3, 2, 0xFA, 0x00}},
        {1, 0, 0, {1, 0, 0, 0}},
        {1, 65535, 2, {1, 2, 0, 0}}, // value unused and unchecked outside mode 3
        {2, 99, 1, {2, 1, 0, 0}},
        {2, 501, 0, {2, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        oracle::Bytes48 expected{};
        // Copies nine bytes, so byte 9 keeps its initial zero; the data go to bytes 10-13. 500 is
        // 0x01F4 and gives F4 01.
        std::memcpy(expected.data(), "PRSQ\x5A\x5A\x5A\x5A\x01", 9);
        std::memcpy(expected.data() + 10, c.data, 4);
        EXPECT_EQ(plain(c.mode, c.value, c.level), expected)
            << int{c.mode} << " " << c.value << " " << int{c.level};
    }
}

TEST_F(Light, TextOutsideMode3DoesNotDependOnValue)
{
    for (uint8_t mode : {1, 2}) {
        for (uint8_t level : {0, 1, 2}) {
            std::string first, other;
            ASSERT_EQ(call(mode, 0, level, first), QR_OK);
            for (uint16_t value : {1, 99, 100, 250, 501, 65535}) {
                ASSERT_EQ(call(mode, value, level, other), QR_OK);
                EXPECT_EQ(other, first) << int{mode} << " " << value << " " << int{level};
            }
        }
    }
}

TEST_F(Light, RefusedArgumentsWriteNothing)
{
    struct Case { uint8_t mode; uint16_t value; uint8_t level; };
    const Case cases[] = {
        {3, 99, 0}, {3, 501, 0}, {3, 0, 1}, {3, 65535, 2},    // value out of range in mode 3
        {0, 250, 0}, {4, 250, 0}, {255, 250, 0}, {0, 0, 255}, // no such mode
        {1, 0, 3}, {2, 250, 255}, {3, 250, 3}, {3, 100, 255}, // no such level
    };
    for (const Case &c : cases) {
        std::string text;
        EXPECT_EQ(call(c.mode, c.value, c.level, text), QR_ERR_PARAM)
            << int{c.mode} << " " << c.value << " " << int{c.level};
        // call() hands back the buffer on refusal too, so a single byte written before the
        // arguments were checked would show here.
        EXPECT_EQ(text, std::string(QR_CODE_HEX_LEN, '#'));
    }
}

} // namespace
