// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The device decoder: the known-answer vectors (positive and negative), the
// acceptance rules byte by byte, the text form, the cipher step, the carried
// key, the calendar check, and random codes made by the library.
#include <gtest/gtest.h>

#include <mbedtls/aes.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "oracle.h"
#include "talven_device.h"

namespace {

using oracle::Bytes48;
using oracle::Key;
using json = nlohmann::json;

// Runs the decoder against three sources of truth: stored JSON vectors, hand-built 48-byte
// records, and codes the library makes from random arguments. Text cases mostly go through
// decode(), which fills the result and key buffers with marker bytes first, so that a member left
// unset or a key written by mistake shows up. Rule cases skip the cipher and hand edited copies of
// the base records straight to talven_dev_check and talven_dev_parse. Cipher cases swap the block
// function: mbed TLS, OpenSSL, or a stub that fails on a chosen call. The base records are
// constants shared by several tests, so a test edits a copy.
Key key_of(const std::string &hex)
{
    // The size check must come before the copy, because std::copy takes its length from the source
    // and a longer string would run past the end of the key.
    const oracle::Bytes b = oracle::hex(hex);
    if (b.size() != 16)
        throw std::runtime_error("a key is 16 bytes");
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// mbed TLS keyed for decryption, for the adapter.
struct MbedKey {
    // mbedtls_aes_init has to come first: it puts the context into a state that the key setup, and
    // later mbedtls_aes_free, can work on.
    explicit MbedKey(const Key &key)
    {
        mbedtls_aes_init(&ctx);
        mbedtls_aes_setkey_dec(&ctx, key.data(), 128);
    }
    ~MbedKey() { mbedtls_aes_free(&ctx); }
    // One object owns the context, so that mbedtls_aes_free runs once for it. A copy would bring a
    // second destructor call on the same key schedule.
    MbedKey(const MbedKey &) = delete;
    MbedKey &operator=(const MbedKey &) = delete;
    mbedtls_aes_context ctx;
};

// The independent block function: OpenSSL, one ECB block.
int openssl_block(void *key, const uint8_t in[16], uint8_t out[16])
{
    // The cipher pointer here is the raw key, not a key schedule as in the mbed TLS adapter. The
    // IV stays empty because ECB has none: the chaining with the previous sealed block is left to
    // the decoder, which is the part under test.
    const oracle::Bytes o =
        oracle::aes(oracle::Mode::ecb, *static_cast<const Key *>(key), {}, {in, 16}, false);
    std::copy(o.begin(), o.end(), out);
    return 0;
}

// Marker for bytes the decoder must leave alone. A record whose key bytes were all 0xEE could not
// be told from an untouched buffer, so test keys must differ from it; kSetKey carries 0xF0 to
// 0xFF.
constexpr uint8_t kUnwritten = 0xEE;

struct Decoded {
    int reason;
    talven_dev_code code;
    std::array<uint8_t, 17> key; // 16 for the key, one more that must stay unwritten
    // Looks at the first 16 bytes and leaves out the 17th, which decode() checks by itself. One
    // changed byte is enough, so a partly written key counts as written.
    bool key_written() const
    {
        return std::any_of(key.begin(), key.end() - 1, [](uint8_t b) { return b != kUnwritten; });
    }
};

Decoded decode(const Key &key, const std::string &text, bool use_openssl = false)
{
    // The 0x77 fill makes a member that the decoder forgets to set differ from the expected value.
    // It also gives the padding bytes of two results the same start, which the memcmp between
    // results relies on.
    Decoded d{};
    d.key.fill(kUnwritten);
    std::memset(&d.code, 0x77, sizeof d.code);
    MbedKey m(key);
    // The block function takes a plain void pointer, so the const key is copied to a local. That
    // copy and the mbed TLS context both outlive the decode call, whichever of them is used.
    Key k = key;
    // Pointer and size are passed separately, so a NUL inside the string reaches the decoder as a
    // character and does not shorten the text.
    d.reason = use_openssl
        ? talven_dev_decode(text.data(), text.size(), openssl_block, &k, &d.code, d.key.data())
        : talven_dev_decode(text.data(), text.size(), talven_dev_mbedtls_block, &m.ctx, &d.code,
                            d.key.data());
    // The 17th byte still holds the marker unless the decoder copied more than the 16 bytes of a
    // key.
    EXPECT_EQ(d.key.back(), kUnwritten) << "written past the 16 key bytes";
    return d;
}

// Fields from an access text, read independently of the library's conversion.
talven_dev_datetime datetime_of(const std::string &s)
{
    unsigned y, mo, d, h, mi, se;
    // The six conversions must all succeed. For example, 2024-02-29T23:59:58 gives year 2024,
    // month 2, day 29, hour 23, minute 59 and second 58; the initializer below follows the member
    // order of the struct, with the time nested last.
    EXPECT_EQ(std::sscanf(s.c_str(), "%u-%u-%uT%u:%u:%u", &y, &mo, &d, &h, &mi, &se), 6) << s;
    return {static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
            {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(se)}};
}

talven_dev_time time_of(const std::string &s)
{
    unsigned h, mi, se;
    EXPECT_EQ(std::sscanf(s.c_str(), "%u:%u:%u", &h, &mi, &se), 3) << s;
    return {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(se)};
}

// Compares member by member, so that a failure names the wrong unit, and adds the field's name
// because four different times pass through here.
void expect_time(const talven_dev_time &got, const talven_dev_time &want, const char *what)
{
    EXPECT_EQ(got.hour, want.hour) << what;
    EXPECT_EQ(got.minute, want.minute) << what;
    EXPECT_EQ(got.second, want.second) << what;
}

void expect_datetime(const talven_dev_datetime &got, const talven_dev_datetime &want, const char *what)
{
    EXPECT_EQ(got.year, want.year) << what;
    EXPECT_EQ(got.month, want.month) << what;
    EXPECT_EQ(got.day, want.day) << what;
    expect_time(got.time, want.time, what);
}

json vectors()
{
    // The path is a macro that the build has to define. If the file cannot be opened the stream
    // yields nothing and json::parse throws, so the test fails and does not run over an empty
    // list.
    std::ifstream in(TALVEN_VECTORS_FILE);
    return json::parse(in);
}

std::string lower(std::string s)
{
    // The cast to unsigned char is required: std::tolower is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- the known-answer vectors ------------------------------------------------

TEST(DeviceVectors, EveryCaseDecodesToItsArguments)
{
    const json v = vectors();
    // Needed for the setdefaultkey cases, whose expected key is this one and is not taken from the
    // case's arguments.
    const Key default_key = key_of(v["default_key"]);
    for (const json &c : v["cases"]) {
        const std::string kind = c["kind"], code = c["code"];
        const json &a = c["args"];
        SCOPED_TRACE(kind + " " + a.dump());
        const Decoded d = decode(key_of(c["key"]), code);
        // An ASSERT leaves the whole test, so the field checks below never run on a refused code,
        // and the cases after it are not tried either.
        ASSERT_EQ(d.reason, TALVEN_DEV_OK) << talven_dev_reason_text(d.reason);
        EXPECT_EQ(talven_dev_check_calendar(&d.code), TALVEN_DEV_OK);
        // Lower case is the same code.
        const Decoded l = decode(key_of(c["key"]), lower(code));
        EXPECT_EQ(l.reason, TALVEN_DEV_OK);
        // Compares the whole struct at once, padding included. This works because decode() gives
        // both results the same fill beforehand.
        EXPECT_EQ(0, std::memcmp(&l.code, &d.code, sizeof d.code));

        if (kind == "id4") {
            EXPECT_EQ(d.code.type, TALVEN_DEV_TYPE_ID4);
            EXPECT_EQ(d.code.id, a["id"].get<uint64_t>());
            EXPECT_EQ(d.code.ident, a["id"].get<uint32_t>());
        } else if (kind == "id7") {
            EXPECT_EQ(d.code.type, TALVEN_DEV_TYPE_ID7);
            // An identifier of this type has 7 bytes, so the top byte of the 64-bit argument is
            // dropped: 0x1122334455667788 comes back as 0x22334455667788.
            EXPECT_EQ(d.code.id, a["id"].get<uint64_t>() & 0x00FFFFFFFFFFFFFFull);
        } else if (kind == "light") {
            EXPECT_EQ(d.code.type, TALVEN_DEV_TYPE_LIGHT);
            EXPECT_EQ(d.code.light.mode, a["mode"].get<unsigned>());
            EXPECT_EQ(d.code.light.level, a["level"].get<unsigned>());
            // In modes 1 and 2 the record holds 0 whatever value the caller gave, so the argument
            // is compared in mode 3 alone.
            EXPECT_EQ(d.code.light.value, a["mode"] == 3 ? a["value"].get<unsigned>() : 0u);
        } else if (kind == "setkey" || kind == "setdefaultkey") {
            EXPECT_EQ(d.code.type, TALVEN_DEV_TYPE_SETKEY);
            const Key carried = kind == "setkey" ? key_of(a["new_key"]) : default_key;
            EXPECT_TRUE(std::equal(carried.begin(), carried.end(), d.key.begin()));
        } else if (kind == "access") {
            EXPECT_EQ(d.code.type, TALVEN_DEV_TYPE_ACCESS);
            EXPECT_EQ(d.code.ident, a["ident"].get<uint32_t>());
            expect_datetime(d.code.access.datetime1, datetime_of(a["datetime1"]), "datetime1");
            expect_datetime(d.code.access.datetime2, datetime_of(a["datetime2"]), "datetime2");
            expect_time(d.code.access.time1, time_of(a["time1"]), "time1");
            expect_time(d.code.access.time2, time_of(a["time2"]), "time2");
            // The arguments are named value1 to value4 while the decoded array starts at 0, hence
            // the i + 1 in the name.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(d.code.access.value[i], a["value" + std::to_string(i + 1)].get<unsigned>());
        } else {
            ADD_FAILURE() << "unknown kind";
        }
        if (kind != "setkey" && kind != "setdefaultkey") {
            EXPECT_FALSE(d.key_written());
        }
    }
}

TEST(DeviceVectors, EveryNegativeCaseFailsWithItsReason)
{
    const json v = vectors();
    // Without this an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(v["negative"].empty());
    for (const json &n : v["negative"]) {
        SCOPED_TRACE(n["what"].get<std::string>());
        const int want = n["reason"];
        const Decoded d = decode(key_of(n["key"]), n["code"]);
        // Decoding stops at rule 11, so a code with an impossible date must first be accepted in
        // full and then be refused by the separate calendar call.
        if (want == TALVEN_DEV_ERR_CALENDAR) {
            ASSERT_EQ(d.reason, TALVEN_DEV_OK);
            EXPECT_EQ(talven_dev_check_calendar(&d.code), want);
        } else {
            EXPECT_EQ(d.reason, want) << talven_dev_reason_text(d.reason);
        }
        // Holds for the calendar cases as well: they decode successfully, but as access records,
        // which carry no key.
        EXPECT_FALSE(d.key_written());
    }
}

// ---- the rules, byte by byte -------------------------------------------------

const Bytes48 kId4 = oracle::plain_header(0x01020304, 2, 0);
// The value is little-endian in bytes 12-13. Byte 12 is 0xFA and byte 13 stays 0, giving 0x00FA,
// which is 250.
const Bytes48 kLight = [] { // mode 3, level 2, value 250
    Bytes48 r = oracle::plain_header(0x5A5A5A5A, 1, 0);
    r[10] = 3, r[11] = 2, r[12] = 0xFA;
    return r;
}();
// The key fills bytes 10-25 with 0xF0 to 0xFF. Its bytes all differ, so a shifted or shortened
// copy cannot pass for the right one.
const Bytes48 kSetKey = [] {
    Bytes48 r = oracle::plain_header(0xA5A5A5A5, 0, 16);
    for (int i = 0; i < 16; ++i)
        r[10 + i] = static_cast<uint8_t>(0xF0 + i);
    return r;
}();
// The identifier word 0x04030201 is stored little-endian as 01 02 03 04, the same as bytes 10-13
// of the identifier 01 to 07, as rule 7 demands.
const Bytes48 kId7 = [] {
    Bytes48 r = oracle::plain_header(0x04030201, 3, 7);
    for (int i = 0; i < 7; ++i)
        r[10 + i] = static_cast<uint8_t>(i + 1);
    return r;
}();
// Reads as ident 7, then 1 March 2024 08:00:00 (E8 07 is 0x07E8, 2024), 31 December 2024 23:59:59,
// the times 08:00:00 and 18:30:00, and the values 1, 258, 0 and 65535. Times are stored second
// first: 00 1E 12 00 is second 0, minute 30, hour 18.
const Bytes48 kAccess = oracle::record(
    "50525351 07000000 04 00 0103E807 00000800 1F0CE807 3B3B1700 00000800 001E1200"
    "0100 0201 0000 FFFF 0000 00000000");

struct Edit {
    const char *what;
    const Bytes48 *base;
    // Pairs of record offset and new byte, written over a copy of the base; an empty list tests
    // the base as it stands.
    std::vector<std::pair<size_t, uint8_t>> bytes;
    int reason;
    unsigned at;
};

TEST(DeviceRules, EachEditIsNamedWithTheFirstRuleAndItsByte)
{
    // The expected offset is where the rule's field starts, not always the byte that was edited:
    // changing byte 7 of the key fill reports 4, and a bad high byte of the light value reports
    // 12. For stray bytes it is the lowest one, so edits at 47 and 30 report 30. Rows with two
    // faults fix the order of the rules.
    const Edit edits[] = {
        {"id4 as made", &kId4, {}, TALVEN_DEV_OK, 0},
        {"first magic byte", &kId4, {{0, 'p'}}, TALVEN_DEV_ERR_MAGIC, 0},
        {"last magic byte", &kAccess, {{3, 0}}, TALVEN_DEV_ERR_MAGIC, 3},
        {"type 5", &kId4, {{8, 5}}, TALVEN_DEV_ERR_TYPE, 8},
        {"type 255", &kId4, {{8, 255}}, TALVEN_DEV_ERR_TYPE, 8},
        {"light len 4", &kLight, {{9, 4}}, TALVEN_DEV_ERR_LEN, 9},
        {"access len 34", &kAccess, {{9, 34}}, TALVEN_DEV_ERR_LEN, 9},
        {"id7 len 0", &kId7, {{9, 0}}, TALVEN_DEV_ERR_LEN, 9},
        {"setkey len 15", &kSetKey, {{9, 15}}, TALVEN_DEV_ERR_LEN, 9},
        {"len before padding", &kId4, {{9, 1}, {47, 1}}, TALVEN_DEV_ERR_LEN, 9},
        {"setkey fill", &kSetKey, {{7, 0x5A}}, TALVEN_DEV_ERR_IDENT, 4},
        {"light fill is the key fill", &kLight, {{4, 0xA5}, {5, 0xA5}, {6, 0xA5}, {7, 0xA5}},
         TALVEN_DEV_ERR_IDENT, 4},
        {"id7 ident repeats 10-13, not 11-14", &kId7, {{4, 2}, {5, 3}, {6, 4}, {7, 5}},
         TALVEN_DEV_ERR_IDENT, 4},
        {"id4 ident is free", &kId4, {{4, 0xA5}, {7, 0xFF}}, TALVEN_DEV_OK, 0},
        {"mode 0", &kLight, {{10, 0}}, TALVEN_DEV_ERR_MODE, 10},
        {"mode 4", &kLight, {{10, 4}}, TALVEN_DEV_ERR_MODE, 10},
        {"level 3", &kLight, {{11, 3}}, TALVEN_DEV_ERR_LEVEL, 11},
        {"level 0", &kLight, {{11, 0}}, TALVEN_DEV_OK, 0},
        {"mode before level", &kLight, {{10, 9}, {11, 9}}, TALVEN_DEV_ERR_MODE, 10},
        {"value 100", &kLight, {{12, 100}}, TALVEN_DEV_OK, 0},
        {"value 500", &kLight, {{12, 0xF4}, {13, 0x01}}, TALVEN_DEV_OK, 0},
        {"value 99", &kLight, {{12, 99}}, TALVEN_DEV_ERR_VALUE, 12},
        {"value 501", &kLight, {{12, 0xF5}, {13, 0x01}}, TALVEN_DEV_ERR_VALUE, 12},
        {"value 65535", &kLight, {{12, 0xFF}, {13, 0xFF}}, TALVEN_DEV_ERR_VALUE, 12},
        {"mode 2, value 0", &kLight, {{10, 2}, {12, 0}}, TALVEN_DEV_OK, 0},
        {"mode 1, value 256", &kLight, {{10, 1}, {12, 0}, {13, 1}}, TALVEN_DEV_ERR_VALUE, 12},
        {"light byte 14", &kLight, {{14, 1}}, TALVEN_DEV_ERR_NONZERO, 14},
        {"setkey byte 26", &kSetKey, {{26, 1}}, TALVEN_DEV_ERR_NONZERO, 26},
        {"setkey key with zero bytes", &kSetKey, {{10, 0}, {25, 0}}, TALVEN_DEV_OK, 0},
        {"id7 byte 17", &kId7, {{17, 0x80}}, TALVEN_DEV_ERR_NONZERO, 17},
        {"id4 byte 10", &kId4, {{10, 1}}, TALVEN_DEV_ERR_NONZERO, 10},
        {"id4 first of two", &kId4, {{47, 1}, {30, 1}}, TALVEN_DEV_ERR_NONZERO, 30},
        {"access time zero byte 17", &kAccess, {{17, 1}}, TALVEN_DEV_ERR_NONZERO, 17},
        {"access time zero byte 29", &kAccess, {{29, 1}}, TALVEN_DEV_ERR_NONZERO, 29},
        {"access time zero byte 33", &kAccess, {{33, 1}}, TALVEN_DEV_ERR_NONZERO, 33},
        {"access reserved byte 43", &kAccess, {{43, 1}}, TALVEN_DEV_ERR_NONZERO, 43},
        {"access padding byte 47", &kAccess, {{47, 1}}, TALVEN_DEV_ERR_NONZERO, 47},
        {"access month 13 is not a rule", &kAccess, {{11, 13}}, TALVEN_DEV_OK, 0},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        // A copy, because the bases are shared by the other rows and tests.
        Bytes48 r = *e.base;
        for (auto [i, b] : e.bytes)
            r[i] = b;
        talven_dev_code code;
        std::array<uint8_t, 16> key;
        key.fill(kUnwritten);
        // The two entry points must agree on each row, since talven_dev_check promises the verdict
        // of talven_dev_parse without its output.
        EXPECT_EQ(talven_dev_check(r.data()), e.reason);
        EXPECT_EQ(talven_dev_parse(r.data(), &code, key.data()), e.reason);
        EXPECT_EQ(code.at, e.at);
        // The fields are read even from a refused record, for tools that show them.
        EXPECT_EQ(code.type, r[8]);
        if (r[8] == TALVEN_DEV_TYPE_LIGHT) {
            EXPECT_EQ(code.light.level, r[11]);
        }
        const bool key_expected = e.reason == TALVEN_DEV_OK && r[8] == TALVEN_DEV_TYPE_SETKEY;
        // Checked in both directions: an accepted key change must deliver exactly bytes 10-25, and
        // in the other rows the buffer must not match them. The marker check below then rules out
        // a partial copy, as in the row that breaks byte 26 after a complete key.
        EXPECT_EQ(std::equal(key.begin(), key.end(), r.begin() + 10), key_expected);
        if (!key_expected) {
            EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == kUnwritten; }));
        }
    }
}

// Leaving out the key buffer skips the copy but must not change the verdict or the other fields.
TEST(DeviceRules, NullKeyBufferTakesTheRecordWithoutItsKey)
{
    talven_dev_code code;
    EXPECT_EQ(talven_dev_parse(kSetKey.data(), &code, nullptr), TALVEN_DEV_OK);
    EXPECT_EQ(code.type, TALVEN_DEV_TYPE_SETKEY);
    EXPECT_EQ(code.len, 16);
}

// ---- the text ------------------------------------------------------------------

TEST(DeviceText, MalformedTextsAreRefusedAndWriteNothing)
{
    const std::string good = oracle::seal_text(oracle::kSampleKey, kId4);
    // Replaces one character in a copy of the good text, so a refusal can come from that position
    // alone. It holds the good text by reference and must not outlive it.
    auto with = [&good](size_t pos, char c) {
        std::string s = good;
        s[pos] = c;
        return s;
    };
    struct Case {
        const char *what;
        std::string text;
        int reason;
        unsigned at;
    };
    // The last number is the length for rule 1 and the position for rule 2. Bytes 0xC1 and 0xE1
    // are 'A' and 'a' with the top bit set; a digit test that dropped that bit, or mishandled a
    // negative char, would take them.
    const Case cases[] = {
        {"empty", "", TALVEN_DEV_ERR_TEXT_LENGTH, 0},
        {"95", good.substr(0, 95), TALVEN_DEV_ERR_TEXT_LENGTH, 95},
        {"97", good + "A", TALVEN_DEV_ERR_TEXT_LENGTH, 97},
        {"192", good + good, TALVEN_DEV_ERR_TEXT_LENGTH, 192},
        {"NUL first", with(0, '\0'), TALVEN_DEV_ERR_TEXT_DIGIT, 0},
        {"NUL in the middle", with(48, '\0'), TALVEN_DEV_ERR_TEXT_DIGIT, 48},
        {"space", with(10, ' '), TALVEN_DEV_ERR_TEXT_DIGIT, 10},
        // The neighbours of each digit range.
        {"/", with(1, '/'), TALVEN_DEV_ERR_TEXT_DIGIT, 1},
        {":", with(2, ':'), TALVEN_DEV_ERR_TEXT_DIGIT, 2},
        {"@", with(3, '@'), TALVEN_DEV_ERR_TEXT_DIGIT, 3},
        {"G", with(4, 'G'), TALVEN_DEV_ERR_TEXT_DIGIT, 4},
        {"`", with(5, '`'), TALVEN_DEV_ERR_TEXT_DIGIT, 5},
        {"g", with(6, 'g'), TALVEN_DEV_ERR_TEXT_DIGIT, 6},
        {"0xC1", with(7, '\xC1'), TALVEN_DEV_ERR_TEXT_DIGIT, 7},
        {"0xE1", with(8, '\xE1'), TALVEN_DEV_ERR_TEXT_DIGIT, 8},
        {"last character", with(95, 'x'), TALVEN_DEV_ERR_TEXT_DIGIT, 95},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::array<uint8_t, 48> out;
        out.fill(kUnwritten);
        EXPECT_EQ(talven_dev_text_to_bytes(c.text.data(), c.text.size(), out.data()), c.reason);
        // Includes the text whose fault is at position 95, where 47 bytes could already have been
        // converted. Writing nothing therefore means that output has to wait until the last digit
        // is checked.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kUnwritten; }));
        const Decoded d = decode(oracle::kSampleKey, c.text);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.code.at, c.at);
        EXPECT_EQ(d.code.type, 0);
    }
    talven_dev_code code;
    uint8_t out[48];
    // A null text is allowed with length 0, so the length rule has to answer before the pointer is
    // read.
    EXPECT_EQ(talven_dev_text_to_bytes(nullptr, 0, out), TALVEN_DEV_ERR_TEXT_LENGTH);
    // The claimed length is far beyond the real 96 characters and the cipher state is null, so the
    // refusal must come before either is touched. It also tests the cap: 70000 does not fit in 16
    // bits, and plain truncation would report 4464 where 65535 is expected.
    EXPECT_EQ(talven_dev_decode(good.data(), 70000, talven_dev_mbedtls_block, nullptr, &code, nullptr),
              TALVEN_DEV_ERR_TEXT_LENGTH);
    EXPECT_EQ(code.at, 0xFFFF);
}

TEST(DeviceText, EveryDigitInEitherCaseGivesItsNibble)
{
    // Each position carries every digit once over the rounds: 0-9, A-F and a-f.
    const std::string digits = "0123456789ABCDEFabcdef";
    // There are 22 digits and 22 rounds, each shifting the text by one. Round 9, for instance,
    // starts with 9A and must give 0x9A as its first byte; as positions take turns, high and low
    // nibbles both meet all the digits.
    for (size_t round = 0; round < digits.size(); ++round) {
        std::string text(96, '0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = digits[(i + round) % digits.size()];
        uint8_t out[48];
        ASSERT_EQ(talven_dev_text_to_bytes(text.data(), text.size(), out), TALVEN_DEV_OK);
        for (size_t i = 0; i < 48; ++i)
            ASSERT_EQ(out[i], std::stoul(text.substr(2 * i, 2), nullptr, 16)) << text;
    }
}

// ---- the cipher step ----------------------------------------------------------

struct FailAt {
    // Counts from 0: 0 fails the first of the three blocks and 2 the last. A value of 3 or more
    // would never fail within one record.
    int block;
    int calls = 0;
};

// Writes the output even on the failing call, so the caller's buffer is dirty and the decoder has
// to clear it. The counter goes up on failure too, ending at block + 1.
int fail_at(void *state, const uint8_t in[16], uint8_t out[16])
{
    auto *f = static_cast<FailAt *>(state);
    std::memset(out, 0x5A, 16);
    (void)in;
    return f->calls++ == f->block ? -1 : 0;
}

TEST(DeviceCipher, DecryptsInPlaceOrNotAsOpenSsl)
{
    const Key key = oracle::kRampKey;
    for (const Bytes48 &plain : {kId4, kLight, kSetKey, kAccess}) {
        const Bytes48 sealed = oracle::cbc128(key, plain, true);
        MbedKey m(key);
        // In-place decryption is the harder case: CBC combines each block with the sealed block
        // before it, which by then has been overwritten with plain bytes. A decoder that did not
        // keep a copy would go wrong from the second block on.
        Bytes48 out{}, in_place = sealed;
        ASSERT_EQ(talven_dev_decrypt(talven_dev_mbedtls_block, &m.ctx, sealed.data(), out.data()),
                  TALVEN_DEV_OK);
        EXPECT_EQ(out, plain);
        ASSERT_EQ(talven_dev_decrypt(talven_dev_mbedtls_block, &m.ctx, in_place.data(), in_place.data()),
                  TALVEN_DEV_OK);
        EXPECT_EQ(in_place, plain);
    }
}

TEST(DeviceCipher, AFailingBlockFunctionStopsTheDecodeAndClearsTheOutput)
{
    const std::string text = oracle::seal_text(oracle::kSampleKey, kSetKey);
    const Bytes48 sealed = oracle::from_hex(text);
    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        FailAt f{block};
        Bytes48 out;
        out.fill(kUnwritten);
        EXPECT_EQ(talven_dev_decrypt(fail_at, &f, sealed.data(), out.data()), TALVEN_DEV_ERR_CIPHER);
        // All 48 bytes must be 0, including blocks that were decrypted before the failure, so that
        // no part of a record is left behind.
        EXPECT_EQ(out, Bytes48{});
        EXPECT_EQ(f.calls, block + 1) << "no call after the failing one";

        // Resets the call counter. Left at block + 1, it would already be past the failing call
        // and the stub would report success for all three blocks.
        f = FailAt{block};
        talven_dev_code code;
        std::memset(&code, 0x77, sizeof code);
        std::array<uint8_t, 16> key;
        key.fill(kUnwritten);
        EXPECT_EQ(talven_dev_decode(text.data(), text.size(), fail_at, &f, &code, key.data()),
                  TALVEN_DEV_ERR_CIPHER);
        talven_dev_code zero;
        std::memset(&zero, 0, sizeof zero);
        // Compares raw memory, so the padding counts too: the decoder must clear the whole object,
        // or some of the 0x77 fill would remain.
        EXPECT_EQ(0, std::memcmp(&code, &zero, sizeof code));
        EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == kUnwritten; }));
    }
}

TEST(DeviceCipher, DecodeBytesEqualsDecodeOfTheText)
{
    const std::string text = oracle::seal_text(oracle::kSampleKey, kSetKey);
    const Bytes48 sealed = oracle::from_hex(text);
    MbedKey m(oracle::kSampleKey);
    talven_dev_code code;
    std::array<uint8_t, 16> key{};
    ASSERT_EQ(talven_dev_decode_bytes(sealed.data(), talven_dev_mbedtls_block, &m.ctx, &code, key.data()),
              TALVEN_DEV_OK);
    const Decoded d = decode(oracle::kSampleKey, text);
    // Here the local struct had no fill, so equality needs the decoder to set the padding bytes as
    // well as the members.
    EXPECT_EQ(0, std::memcmp(&code, &d.code, sizeof code));
    EXPECT_TRUE(std::equal(key.begin(), key.end(), kSetKey.begin() + 10));
}

// ---- the calendar check -------------------------------------------------------

TEST(DeviceCalendar, RealMomentsPassAndOthersFail)
{
    // Starts from fields the parser produced, so each case below differs from a valid record in
    // just what its setter changes.
    talven_dev_code base;
    ASSERT_EQ(talven_dev_parse(kAccess.data(), &base, nullptr), TALVEN_DEV_OK);
    using Set = std::function<void(talven_dev_access &)>;
    // Changes the second date-time alone and leaves its time at 23:59:59. The inner lambda
    // captures by value because it outlives the parameters of the outer one.
    auto date = [](uint16_t y, uint8_t m, uint8_t d) {
        return Set([=](talven_dev_access &a) { a.datetime2.year = y, a.datetime2.month = m, a.datetime2.day = d; });
    };
    struct Case {
        const char *what;
        Set set;
        int reason;
    };
    // The February rows cover the Gregorian rule: 2024 is divisible by 4, 1900 by 100 but not by
    // 400, and 2000 by 400, so 29 February exists in 2024 and 2000 and not in 1900. A later
    // date-time that precedes the first still passes, since order is no part of the rule.
    const Case cases[] = {
        {"as made", [](talven_dev_access &) {}, TALVEN_DEV_OK},
        {"29 Feb 2024", date(2024, 2, 29), TALVEN_DEV_OK},
        {"29 Feb 2000", date(2000, 2, 29), TALVEN_DEV_OK},
        {"29 Feb 2023", date(2023, 2, 29), TALVEN_DEV_ERR_CALENDAR},
        {"29 Feb 1900", date(1900, 2, 29), TALVEN_DEV_ERR_CALENDAR},
        {"30 Feb 2024", date(2024, 2, 30), TALVEN_DEV_ERR_CALENDAR},
        {"31 Jan", date(2024, 1, 31), TALVEN_DEV_OK},
        {"31 Apr", date(2024, 4, 31), TALVEN_DEV_ERR_CALENDAR},
        {"31 Nov", date(2024, 11, 31), TALVEN_DEV_ERR_CALENDAR},
        {"day 0", date(2024, 5, 0), TALVEN_DEV_ERR_CALENDAR},
        {"month 0", date(2024, 0, 1), TALVEN_DEV_ERR_CALENDAR},
        {"month 13", date(2024, 13, 1), TALVEN_DEV_ERR_CALENDAR},
        {"datetime1 hour 24", [](talven_dev_access &a) { a.datetime1.time.hour = 24; }, TALVEN_DEV_ERR_CALENDAR},
        {"datetime2 minute 60", [](talven_dev_access &a) { a.datetime2.time.minute = 60; }, TALVEN_DEV_ERR_CALENDAR},
        {"time1 hour 24", [](talven_dev_access &a) { a.time1.hour = 24; }, TALVEN_DEV_ERR_CALENDAR},
        {"time2 second 60", [](talven_dev_access &a) { a.time2.second = 60; }, TALVEN_DEV_ERR_CALENDAR},
        {"23:59:59 everywhere", [](talven_dev_access &a) {
             for (talven_dev_time *t : {&a.datetime1.time, &a.datetime2.time, &a.time1, &a.time2})
                 *t = {23, 59, 59};
         }, TALVEN_DEV_OK},
        {"datetime2 before datetime1 is no calendar fault", date(1999, 1, 1), TALVEN_DEV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talven_dev_code code = base;
        c.set(code.access);
        EXPECT_EQ(talven_dev_check_calendar(&code), c.reason);
        // The fields keep whatever fault the case gave them, so acceptance here shows that the
        // type is looked at before the fields.
        code.type = TALVEN_DEV_TYPE_ID4; // other kinds have no calendar fields
        EXPECT_EQ(talven_dev_check_calendar(&code), TALVEN_DEV_OK);
    }
}

// ---- random codes made by the library -----------------------------------------

TEST(DeviceProperty, RandomCodesOfEveryKindDecodeToTheirArguments)
{
    // The fixed seed repeats the same sequence on each run. The distribution's algorithm is left
    // to the implementation, so another standard library may draw other values from it.
    std::mt19937_64 rng(20261216);
    auto u = [&rng](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };
    // 300 rounds give 60 codes of each kind. As 5 is odd, successive rounds of one kind alternate
    // between even and odd, so round % 2 sends 30 of them through OpenSSL and 30 through mbed TLS.
    for (int round = 0; round < 300; ++round) {
        Key key;
        for (auto &b : key)
            b = static_cast<uint8_t>(u(0, 255));
        oracle::CtxPtr ctx(qr_new_ctx(key.data()));
        ASSERT_TRUE(ctx);
        char text[QR_CODE_HEX_LEN];
        const int kind = round % 5;
        SCOPED_TRACE("round " + std::to_string(round));
        if (kind == 0) {
            const auto id = static_cast<uint32_t>(u(0, UINT32_MAX));
            ASSERT_EQ(qr_GenId4(ctx.get(), id, text), QR_OK);
            const Decoded d = decode(key, oracle::text_of(text), round % 2);
            ASSERT_EQ(d.reason, TALVEN_DEV_OK);
            EXPECT_EQ(d.code.type, TALVEN_DEV_TYPE_ID4);
            EXPECT_EQ(d.code.id, id);
        } else if (kind == 1) {
            const uint64_t id = u(0, UINT64_MAX);
            ASSERT_EQ(qr_GenId7(ctx.get(), id, text), QR_OK);
            const Decoded d = decode(key, oracle::text_of(text), round % 2);
            ASSERT_EQ(d.reason, TALVEN_DEV_OK);
            EXPECT_EQ(d.code.id, id & 0x00FFFFFFFFFFFFFFull);
            // The identifier word repeats the first four identifier bytes, which are the low 32
            // bits of the argument.
            EXPECT_EQ(d.code.ident, static_cast<uint32_t>(id));
        } else if (kind == 2) {
            const auto mode = static_cast<uint8_t>(u(1, 3)), level = static_cast<uint8_t>(u(0, 2));
            // Outside mode 3 the value is drawn from the full 16-bit range, to show that the
            // library ignores it and stores 0.
            const auto value = static_cast<uint16_t>(mode == 3 ? u(100, 500) : u(0, 65535));
            ASSERT_EQ(qr_GenLightConf(ctx.get(), mode, value, level, text), QR_OK);
            const Decoded d = decode(key, oracle::text_of(text), round % 2);
            ASSERT_EQ(d.reason, TALVEN_DEV_OK);
            EXPECT_EQ(d.code.light.mode, mode);
            EXPECT_EQ(d.code.light.level, level);
            EXPECT_EQ(d.code.light.value, mode == 3 ? value : 0);
        } else if (kind == 3) {
            Key carried;
            for (auto &b : carried)
                b = static_cast<uint8_t>(u(0, 255));
            ASSERT_EQ(qr_GenSetAesKey(ctx.get(), carried.data(), text), QR_OK);
            const Decoded d = decode(key, oracle::text_of(text), round % 2);
            ASSERT_EQ(d.reason, TALVEN_DEV_OK);
            EXPECT_TRUE(std::equal(carried.begin(), carried.end(), d.key.begin()));
        } else {
            // February is held at 28 days, so the drawn day exists in any year and the calendar
            // check further down must pass. Leap days are left to the calendar test.
            static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            // Fills both the library's text field and the expected struct from the same draws, so
            // the two cannot drift apart.
            auto dt = [&](char *out, size_t n, talven_dev_datetime &want) {
                want.year = static_cast<uint16_t>(u(1970, 2199));
                want.month = static_cast<uint8_t>(u(1, 12));
                want.day = static_cast<uint8_t>(u(1, kDays[want.month - 1]));
                want.time = {static_cast<uint8_t>(u(0, 23)), static_cast<uint8_t>(u(0, 59)),
                             static_cast<uint8_t>(u(0, 59))};
                char b[64];
                std::snprintf(b, sizeof b, "%04u-%02u-%02uT%02u:%02u:%02u", want.year, want.month,
                              want.day, want.time.hour, want.time.minute, want.time.second);
                // The text is built in a roomier local buffer and measured first; a length below n
                // leaves space for the terminating NUL. A failed ASSERT returns from the lambda
                // alone, which is enough to skip the copy.
                ASSERT_LT(std::strlen(b), n);
                std::memcpy(out, b, std::strlen(b) + 1);
            };
            auto tm = [&](char *out, size_t n, talven_dev_time &want) {
                want = {static_cast<uint8_t>(u(0, 23)), static_cast<uint8_t>(u(0, 59)),
                        static_cast<uint8_t>(u(0, 59))};
                char b[64];
                // Written without leading zeros, unlike the date-times, so a time such as 7:5:0
                // tests that the library reads fields of one digit.
                std::snprintf(b, sizeof b, "%u:%u:%u", want.hour, want.minute, want.second);
                ASSERT_LT(std::strlen(b), n);
                std::memcpy(out, b, std::strlen(b) + 1);
            };
            qr_useracc ua{};
            talven_dev_access want{};
            dt(ua.datetime1, sizeof ua.datetime1, want.datetime1);
            dt(ua.datetime2, sizeof ua.datetime2, want.datetime2);
            tm(ua.time1, sizeof ua.time1, want.time1);
            tm(ua.time2, sizeof ua.time2, want.time2);
            // Pointers to the four named members let the loop below set them by index, in step
            // with the decoder's array.
            uint16_t *values[] = {&ua.value1, &ua.value2, &ua.value3, &ua.value4};
            for (int i = 0; i < 4; ++i)
                *values[i] = want.value[i] = static_cast<uint16_t>(u(0, 65535));
            const auto ident = static_cast<uint32_t>(u(0, UINT32_MAX));
            ASSERT_EQ(qr_GenAccess(ctx.get(), ident, &ua, text), QR_OK);
            const Decoded d = decode(key, oracle::text_of(text), round % 2);
            ASSERT_EQ(d.reason, TALVEN_DEV_OK);
            EXPECT_EQ(talven_dev_check_calendar(&d.code), TALVEN_DEV_OK);
            EXPECT_EQ(d.code.ident, ident);
            expect_datetime(d.code.access.datetime1, want.datetime1, "datetime1");
            expect_datetime(d.code.access.datetime2, want.datetime2, "datetime2");
            expect_time(d.code.access.time1, want.time1, "time1");
            expect_time(d.code.access.time2, want.time2, "time2");
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(d.code.access.value[i], want.value[i]);
        }
        // Key changes are left out because they are meant to write the key. The text is decoded
        // once more, through mbed TLS this time in odd rounds too.
        if (kind != 3) {
            EXPECT_FALSE(decode(key, oracle::text_of(text)).key_written());
        }
    }
}

} // namespace
