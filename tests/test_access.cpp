// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Access code.
#include <gtest/gtest.h>

#include "access_records.h"
#include "fixtures.h"
#include "oracle.h"

namespace {

const oracle::Key kKey = {0x8e, 0x73, 0xb0, 0xf7, 0xda, 0x0e, 0x64, 0x52,
                          0xc8, 0x10, 0xf3, 0x2b, 0x80, 0x90, 0x79, 0xe5};

// Each test gets a new fixture, so buf_ starts as all '#' and untouched() tells whether any call
// in that test wrote output.
class Access : public support::ContextTest {
protected:
    Access() : ContextTest(kKey) {}

    int call(uint32_t ident, qr_useracc *user) { return qr_GenAccess(ctx_, ident, user, buf_.out()); }
    std::string text() const { return buf_.text(); }
    bool untouched() const { return buf_.untouched(); }

    support::CodeBuffer buf_;
};

TEST_F(Access, WorkedExample)
{
    // The header takes bytes 0-9 and the 34 config bytes follow. Numbers are little-endian, so E8
    // 07 is 0x07E8 = 2024, and times run seconds, minutes, hours: 3B 3B 17 is 23:59:59.
    const auto expected = oracle::record("50 52 53 51 07 00 00 00 04 00 01 03 E8 07 00 00"
                                         "08 00 1F 0C E8 07 3B 3B 17 00 00 00 08 00 00 1E"
                                         "12 00 01 00 02 01 00 00 FF FF 00 00 00 00 00 00");
    qr_useracc user = acc::worked_example();
    ASSERT_EQ(call(7, &user), QR_OK);
    EXPECT_EQ(oracle::open_code(kKey, text()), expected);
    // Sealing the expected record independently also pins the exact text, not just what it
    // decrypts to.
    EXPECT_EQ(text(), oracle::seal_text(kKey, expected));
    EXPECT_TRUE(buf_.tail_intact());

    // Same key, word and record: same text, also from the record the call just
    // terminated.
    const std::string first = text();
    ASSERT_EQ(call(7, &user), QR_OK);
    EXPECT_EQ(text(), first);
}

TEST_F(Access, IdentifierWordIsLittleEndianAndDataIsTheConfigRecord)
{
    qr_useracc user = acc::worked_example();
    // Four different bytes make any wrong byte order show in the header check.
    ASSERT_EQ(call(0x12345678u, &user), QR_OK);
    const auto plain = oracle::open_code(kKey, text());
    const uint8_t header[10] = {'P', 'R', 'S', 'Q', 0x78, 0x56, 0x34, 0x12, QR_TYPE_ACCESS, 0};
    EXPECT_EQ(std::memcmp(plain.data(), header, sizeof header), 0);
    EXPECT_TRUE(std::equal(acc::kWorkedConfig.begin(), acc::kWorkedConfig.end(), plain.begin() + 10));
    // Header and config end at 10 + 34 = 44; the last four bytes pad the record to 48 and must be
    // zero.
    for (std::size_t i = 44; i < plain.size(); ++i)
        EXPECT_EQ(plain[i], 0) << i;
}

TEST_F(Access, NullUserRecordWritesNothing)
{
    EXPECT_EQ(call(7, nullptr), QR_ERR_PARAM);
    EXPECT_TRUE(untouched());
}

TEST_F(Access, UnparsableFieldEndsTheCallWithTheConversionsStatus)
{
    qr_useracc user = acc::worked_example();
    // The 'h' fails against the ':' of the default time format, after both datetime fields have
    // parsed.
    acc::put(user.time1, "8h00m00");
    acc::put(user.time2, "18:30:00Z"); // no NUL of its own: shows that the field is not reached
    EXPECT_EQ(call(7, &user), QR_ERR_PARAM);
    EXPECT_TRUE(untouched());
    const auto *bytes = reinterpret_cast<const char *>(&user);
    // Each field reached gets a NUL in its last byte, even time1, whose parse fails; time2 keeps
    // its 'Z' at byte 57.
    EXPECT_EQ(bytes[19], '\0');
    EXPECT_EQ(bytes[39], '\0');
    EXPECT_EQ(bytes[48], '\0');
    EXPECT_EQ(bytes[57], 'Z');
}

} // namespace
