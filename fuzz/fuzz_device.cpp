// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The device decoder over arbitrary texts and arbitrary plain records.
//
// First input byte even: the rest is a code text (any length, any bytes), held
// in a buffer that ends at a guard page. The decoder's reason must be the one
// that the acceptance rules, restated below from the wire-format document, give
// for the same text opened with OpenSSL; an accepted code's fields must be its
// record's bytes.
// First input byte odd: the next 48 bytes are a plain record. talven_dev_parse
// must agree with the restated rules (reason and byte), and an accepted record,
// sealed with OpenSSL, must decode to the same result.
// The key buffer ends at a guard page too, and takes a key only from an
// accepted key-change code.
#include "fuzz_support.h"
#include "guard.h"
#include "oracle.h"

#include <mbedtls/aes.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "talven_device.h"

namespace {

// The acceptance rules 2-11 as the document numbers them; returns the rule
// broken first (0: none) and the byte it broke at.
int rules(const oracle::Bytes48 &r, unsigned &at)
{
    static const struct {
        unsigned len, data_end; // len byte; first byte of the zero padding
        long ident;             // the fill word, -1 for none, -2 for "repeats 10-13"
    } kinds[5] = {{16, 26, 0xA5A5A5A5}, {0, 14, 0x5A5A5A5A}, {0, 10, -1}, {7, 17, -2}, {0, 42, -1}};
    at = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (r[i] != "PRSQ"[i])
            return at = i, 4;
    if (r[8] > 4)
        return at = 8, 5;
    const auto &k = kinds[r[8]];
    if (r[9] != k.len)
        return at = 9, 6;
    const long ident = r[4] | r[5] << 8 | r[6] << 16 | static_cast<long>(r[7]) << 24;
    if ((k.ident >= 0 && ident != k.ident) || (k.ident == -2 && std::memcmp(&r[4], &r[10], 4) != 0))
        return at = 4, 7;
    if (r[8] == 1) {
        const unsigned value = r[12] | r[13] << 8;
        if (r[10] == 0 || r[10] > 3)
            return at = 10, 8;
        if (r[11] > 2)
            return at = 11, 9;
        if (r[10] == 3 ? value < 100 || value > 500 : value != 0)
            return at = 12, 10;
    }
    for (unsigned i = 10; i < 48; ++i) {
        const bool reserved = r[8] == 4 && (i == 17 || i == 25 || i == 29 || i == 33);
        if ((i >= k.data_end || reserved) && r[i] != 0)
            return at = i, 11;
    }
    return 0;
}

// The fields of an accepted record, read from its bytes.
void check_fields(const oracle::Bytes48 &r, const talven_dev_code &c)
{
    auto le16 = [&r](int i) { return static_cast<unsigned>(r[i] | r[i + 1] << 8); };
    FUZZ_CHECK(c.type == r[8] && c.len == r[9]);
    FUZZ_CHECK(c.ident == (r[4] | r[5] << 8 | r[6] << 16 | static_cast<uint32_t>(r[7]) << 24));
    if (r[8] == 2)
        FUZZ_CHECK(c.id == c.ident);
    if (r[8] == 3) {
        uint64_t id = 0;
        for (int i = 16; i >= 10; --i)
            id = id << 8 | r[i];
        FUZZ_CHECK(c.id == id);
    }
    if (r[8] == 1)
        FUZZ_CHECK(c.light.mode == r[10] && c.light.level == r[11] && c.light.value == le16(12));
    if (r[8] == 4) {
        const talven_dev_access &a = c.access;
        FUZZ_CHECK(a.datetime1.day == r[10] && a.datetime1.month == r[11] && a.datetime1.year == le16(12));
        FUZZ_CHECK(a.datetime1.time.second == r[14] && a.datetime1.time.minute == r[15] &&
                   a.datetime1.time.hour == r[16]);
        FUZZ_CHECK(a.datetime2.day == r[18] && a.datetime2.month == r[19] && a.datetime2.year == le16(20));
        FUZZ_CHECK(a.datetime2.time.second == r[22] && a.datetime2.time.minute == r[23] &&
                   a.datetime2.time.hour == r[24]);
        FUZZ_CHECK(a.time1.second == r[26] && a.time1.minute == r[27] && a.time1.hour == r[28]);
        FUZZ_CHECK(a.time2.second == r[30] && a.time2.minute == r[31] && a.time2.hour == r[32]);
        for (int i = 0; i < 4; ++i)
            FUZZ_CHECK(a.value[i] == le16(34 + 2 * i));
    }
}

struct Decoder {
    Decoder()
    {
        mbedtls_aes_init(&aes);
        mbedtls_aes_setkey_dec(&aes, fuzz::kKey, 128);
        std::memcpy(key.data(), fuzz::kKey, key.size());
    }
    mbedtls_aes_context aes;
    oracle::Key key;
};

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Decoder dec;
    static guard::Guarded key_buf(16);
    key_buf.reset(16, 0xEE);
    const auto key_before = key_buf.bytes();
    talven_dev_code code;
    oracle::Bytes48 plain;
    int reason;

    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        const std::size_t n = size - 1;
        static guard::Guarded text(1 << 16);
        if (n + guard::Guarded::kFront > (1 << 16))
            return 0;
        text.reset(data + 1, n);
        text.seal();
        reason = talven_dev_decode(text.chars(), n, talven_dev_mbedtls_block, &dec.aes, &code,
                                   key_buf.data());
        FUZZ_CHECK(text.front_intact() && key_buf.front_intact());
        const std::string s(reinterpret_cast<const char *>(data + 1), n);
        if (n != 96) {
            FUZZ_CHECK(reason == TALVEN_DEV_ERR_TEXT_LENGTH);
            FUZZ_CHECK(key_buf.bytes() == key_before);
            return 0;
        }
        const std::size_t bad = static_cast<std::size_t>(std::find_if_not(s.begin(), s.end(), is_hex) - s.begin());
        if (bad < n) {
            FUZZ_CHECK(reason == TALVEN_DEV_ERR_TEXT_DIGIT && code.at == bad);
            FUZZ_CHECK(key_buf.bytes() == key_before);
            return 0;
        }
        std::string upper = s;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        plain = oracle::open_code(dec.key, upper);
    } else {
        fuzz::Input in(data + 1, size - 1);
        in.bytes(plain.data(), plain.size());
        static guard::Guarded record(48);
        record.reset(plain.data(), 48);
        record.seal();
        reason = talven_dev_parse(record.data(), &code, key_buf.data());
        FUZZ_CHECK(talven_dev_check(record.data()) == reason);
        FUZZ_CHECK(key_buf.front_intact());
    }

    unsigned at;
    FUZZ_CHECK(reason == rules(plain, at));
    FUZZ_CHECK(code.at == at);
    FUZZ_CHECK(code.type == plain[8]);
    const bool key_taken = reason == 0 && plain[8] == 0;
    FUZZ_CHECK(key_taken ? std::memcmp(key_buf.data(), &plain[10], 16) == 0
                         : key_buf.bytes() == key_before);
    if (reason != 0)
        return 0;
    check_fields(plain, code);
    (void)talven_dev_check_calendar(&code);

    if (data[0] % 2 == 1) {
        // The accepted record, sealed independently, decodes to the same result.
        talven_dev_code again;
        uint8_t key2[16];
        const std::string text = oracle::seal_text(dec.key, plain);
        FUZZ_CHECK(talven_dev_decode(text.data(), text.size(), talven_dev_mbedtls_block, &dec.aes,
                                     &again, key2) == 0);
        FUZZ_CHECK(std::memcmp(&again, &code, sizeof code) == 0);
    }
    return 0;
}
