// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The access-record conversion: user record (text) -> config record (binary).
#include <gtest/gtest.h>

#include <vector>

#include "access_records.h"

namespace {

using acc::Config;

// A record between guard bytes, to see every byte that a call writes.
template <class T> struct Guarded {
    std::uint8_t front[8];
    T rec;
    std::uint8_t back[8];

    explicit Guarded(std::uint8_t fill)
    {
        std::memset(front, fill, sizeof front);
        std::memset(&rec, fill, sizeof rec);
        std::memset(back, fill, sizeof back);
    }
    std::vector<std::uint8_t> bytes() const
    {
        const auto *p = reinterpret_cast<const std::uint8_t *>(this);
        return {p, p + sizeof *this};
    }
};
static_assert(sizeof(Guarded<qr_useracc>) == 8 + 66 + 8);
static_assert(sizeof(Guarded<qr_configacc>) == 8 + 34 + 8);

Config bytes_of(const qr_configacc &c)
{
    Config b;
    std::memcpy(b.data(), &c, b.size());
    return b;
}

TEST(AccessRecords, WorkedExample)
{
    qr_useracc user = acc::worked_example();
    qr_configacc config;
    std::memset(&config, 0xEE, sizeof config);
    ASSERT_EQ(qr_useracc_to_configacc(&user, &config), QR_OK);
    EXPECT_EQ(bytes_of(config), acc::kWorkedConfig);
    for (std::size_t at : acc::kLastByte)
        EXPECT_EQ(reinterpret_cast<const char *>(&user)[at], '\0') << at;
}

// Which user bytes become NUL and which config bytes are written, on every path.
// Each field starts out filling its whole width (no NUL of the caller's), so
// each NUL that the conversion writes shows.
TEST(AccessRecords, WritesExactlyTheBytesOfEachPath)
{
    struct Path {
        const char *name;
        bool null_user, null_config;
        int field;             // the field spoiled, -1 for none
        std::string_view text; // its text
        int status;
        std::vector<std::size_t> nuls;
        std::size_t config_written; // config bytes 0..n-1
    };
    const Path paths[] = {
        {"null user", true, false, -1, "", QR_ERR_PARAM, {}, 0},
        {"null config", false, true, -1, "", QR_ERR_PARAM, {}, 0},
        {"datetime1 wrong separators", false, false, 0, "2024/03/01T08:00:00", QR_ERR_PARAM, {19}, 0},
        {"datetime2 without seconds", false, false, 1, "2024-12-31T23:59", QR_ERR_PARAM, {19, 39}, 8},
        {"time1 wrong separators", false, false, 2, "08-00-00", QR_ERR_PARAM, {19, 39, 48}, 16},
        {"time2 empty", false, false, 3, "", QR_ERR_PARAM, {19, 39, 48, 57}, 20},
        {"success", false, false, -1, "", QR_OK, {19, 39, 48, 57}, 34},
    };
    for (const Path &p : paths) {
        SCOPED_TRACE(p.name);
        Guarded<qr_useracc> user(0xA5);
        acc::put(user.rec.datetime1, "2024-03-01T08:00:00Z");
        acc::put(user.rec.datetime2, "2024-12-31T23:59:59Z");
        acc::put(user.rec.time1, "08:00:00Z");
        acc::put(user.rec.time2, "18:30:00Z");
        user.rec.value1 = 1;
        user.rec.value2 = 258;
        user.rec.value3 = 0;
        user.rec.value4 = 65535;
        if (p.field >= 0)
            acc::put_field(user.rec, p.field, p.text);
        Guarded<qr_configacc> config(0xEE);

        auto user_expected = user.bytes();
        for (std::size_t at : p.nuls)
            user_expected[8 + at] = 0;
        auto config_expected = config.bytes();
        std::copy_n(acc::kWorkedConfig.begin(), p.config_written, config_expected.begin() + 8);

        EXPECT_EQ(qr_useracc_to_configacc(p.null_user ? nullptr : &user.rec,
                                          p.null_config ? nullptr : &config.rec),
                  p.status);
        EXPECT_EQ(user.bytes(), user_expected);
        EXPECT_EQ(config.bytes(), config_expected);
    }
}

// A text field runs up to its last byte at most; the scan must stop there even
// when the field holds no NUL and what follows would complete the text. Each
// case fills the field to its last byte with a separator; the next field (or
// value1, "55" in its two bytes) would supply the missing number.
TEST(AccessRecords, ScanNeverReadsPastAField)
{
    const std::string_view full_width[4] = {"   2024-03-01T08:00:", "   2024-12-31T23:59:",
                                            "   08:00:", "   18:30:"};
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        qr_useracc user = acc::worked_example();
        user.value1 = 0x3535;
        acc::put_field(user, field, full_width[field]);
        qr_configacc config;
        std::memset(&config, 0xEE, sizeof config);
        EXPECT_EQ(qr_useracc_to_configacc(&user, &config), QR_ERR_PARAM);
        EXPECT_EQ(reinterpret_cast<const char *>(&user)[acc::kLastByte[field]], '\0');
        const Config got = bytes_of(config);
        for (std::size_t i = acc::kConfigAt[field]; i < got.size(); ++i)
            EXPECT_EQ(got[i], 0xEE) << "config byte " << i;
    }
}

struct ParseCase {
    std::string_view text;
    bool ok;
    std::array<std::uint8_t, 8> bytes; // the field's config bytes when ok
};

// Runs each case in each of the given fields (the others stay valid) and
// compares status and the field's config bytes; a failure leaves them as they were.
void check_parses(const std::vector<ParseCase> &cases, std::initializer_list<int> fields,
                  std::size_t width)
{
    for (int field : fields) {
        for (const ParseCase &c : cases) {
            SCOPED_TRACE(::testing::Message() << "field " << field << " \"" << c.text << "\"");
            qr_useracc user = acc::worked_example();
            acc::put_field(user, field, c.text);
            qr_configacc config;
            std::memset(&config, 0xEE, sizeof config);
            EXPECT_EQ(qr_useracc_to_configacc(&user, &config), c.ok ? QR_OK : QR_ERR_PARAM);
            const Config got = bytes_of(config);
            std::array<std::uint8_t, 8> expected;
            expected.fill(0xEE);
            if (c.ok)
                expected = c.bytes;
            EXPECT_TRUE(std::equal(got.begin() + acc::kConfigAt[field],
                                   got.begin() + acc::kConfigAt[field] + width, expected.begin()));
        }
    }
}

TEST(AccessRecords, DateTimeTexts)
{
    const std::array<std::uint8_t, 8> march1 = {0x01, 0x03, 0xE8, 0x07, 0x00, 0x00, 0x08, 0x00};
    check_parses(
        {
            {"2024-03-01T08:00:00", true, march1},
            {"2024-3-1T8:0:0", true, march1},          // single digits
            {"2024- 3- 1T 8: 0: 0", true, march1},     // white space before a number
            {"2024-3-1T8:0:0 trailer", true, march1},  // ignored after the last number
            {"2024-13-45T99:99:99", true, {0x2D, 0x0D, 0xE8, 0x07, 0x63, 0x63, 0x63, 0x00}},
            {"-1-03-01T08:00:00", true, {0x01, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00}},
            {"0-0-0T0:0:0", true, {}},
            {"9999-12-31T23:59:59", true, {0x1F, 0x0C, 0x0F, 0x27, 0x3B, 0x3B, 0x17, 0x00}},
            {"20245-03-01T08:00:00", false, {}},   // five-digit year
            {"2024/03/01T08:00:00", false, {}},    // wrong separators
            {"2024-03-01 08:00:00", false, {}},    // no T
            {"2024-12-31T23:59", false, {}},       // no seconds
            {"2024-03-01T080:00:00", false, {}},   // three-digit hour
            {"", false, {}},
            {"   ", false, {}},
        },
        {0, 1}, 8);
}

TEST(AccessRecords, TimeOfDayTexts)
{
    check_parses(
        {
            {"08:00:00", true, {0x00, 0x00, 0x08, 0x00}},
            {"8:0:0", true, {0x00, 0x00, 0x08, 0x00}},
            {"+8:0:0", true, {0x00, 0x00, 0x08, 0x00}},
            {"18:30:05", true, {0x05, 0x1E, 0x12, 0x00}},
            {"-1:00:00", true, {0x00, 0x00, 0xFF, 0x00}},
            {"99:99:99", true, {0x63, 0x63, 0x63, 0x00}},
            {"08:00", false, {}},
            {"08.00.00", false, {}},
            {"123:00:00", false, {}},
            {"", false, {}},
            {" ", false, {}},
        },
        {2, 3}, 4);
}

// The format pointers are read at every parse.
TEST(AccessRecords, CallerAssignedFormats)
{
    struct Restore {
        const char *datetime = DATETIMEFORMAT, *time = TIMEFORMAT;
        ~Restore() { DATETIMEFORMAT = datetime; TIMEFORMAT = time; }
    } restore;

    qr_useracc user = acc::worked_example();
    qr_configacc config;
    TIMEFORMAT = "%2uh%2um%2us";
    acc::put(user.time1, "08h00m00");
    acc::put(user.time2, "18h30m00");
    ASSERT_EQ(qr_useracc_to_configacc(&user, &config), QR_OK);
    EXPECT_EQ(bytes_of(config), acc::kWorkedConfig);

    user = acc::worked_example(); // the default form no longer parses
    EXPECT_EQ(qr_useracc_to_configacc(&user, &config), QR_ERR_PARAM);

    DATETIMEFORMAT = "%4u%2u%2u%2u%2u%2u";
    TIMEFORMAT = restore.time;
    acc::put(user.datetime1, "20240301080000");
    acc::put(user.datetime2, "20241231235959");
    ASSERT_EQ(qr_useracc_to_configacc(&user, &config), QR_OK);
    EXPECT_EQ(bytes_of(config), acc::kWorkedConfig);
}

TEST(AccessRecords, DefaultFormats)
{
    EXPECT_STREQ(DATETIMEFORMAT, "%4u-%2u-%2uT%2u:%2u:%2u");
    EXPECT_STREQ(TIMEFORMAT, "%2u:%2u:%2u");
}

} // namespace
