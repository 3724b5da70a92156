// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Every output is written exactly at its documented bytes, and every input is
// only read, and only as far as documented: outputs and inputs sit right in
// front of an inaccessible page (guard.h), inputs on read-only pages.
#include <gtest/gtest.h>

#include <functional>

#include "access_records.h"
#include "guard.h"
#include "oracle.h"

namespace {

using guard::Guarded;
using guard::all_of;
using guard::written;

const oracle::Key kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

class ExactWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        Guarded key(kKey.data(), kKey.size());
        key.seal();
        ctx_ = qr_new_ctx(key.data()); // reads exactly the 16 key bytes
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { qr_delete_ctx(ctx_); }

    qr_ctx *ctx_ = nullptr;
};

struct Generator {
    const char *name;
    std::function<int(qr_ctx *, char *)> call;
};

// A user access record at a page's end: the conversion writes into it, and a
// scan that ran past value4 would hit the guard page.
struct GuardedUser {
    Guarded buf{sizeof(qr_useracc)};
    explicit GuardedUser(const qr_useracc &u) { std::memcpy(buf.data(), &u, sizeof u); }
    qr_useracc *get() { return buf.as<qr_useracc>(); }
};

// Every generator with arguments that succeed; the key-change code reads its
// key from a read-only page end.
std::vector<Generator> generators()
{
    return {
        {"id4", [](qr_ctx *c, char *out) { return qr_GenId4(c, 0xA1B2C3D4u, out); }},
        {"id7", [](qr_ctx *c, char *out) { return qr_GenId7(c, 0x00123456789ABCDEull, out); }},
        {"light", [](qr_ctx *c, char *out) { return qr_GenLightConf(c, 3, 500, 2, out); }},
        {"set key", [](qr_ctx *c, char *out) {
             Guarded key(kKey.data(), kKey.size());
             key.seal();
             return qr_GenSetAesKey(c, key.data(), out);
         }},
        {"set default key", [](qr_ctx *c, char *out) { return qr_GenSetDefaultAesKey(c, out); }},
        {"access", [](qr_ctx *c, char *out) {
             GuardedUser user(acc::worked_example());
             return qr_GenAccess(c, 7, user.get(), out);
         }},
    };
}

// Calls that a generator refuses: they write nothing at all.
std::vector<Generator> refused_calls()
{
    return {
        {"light mode 0", [](qr_ctx *c, char *out) { return qr_GenLightConf(c, 0, 250, 1, out); }},
        {"light value 501", [](qr_ctx *c, char *out) { return qr_GenLightConf(c, 3, 501, 1, out); }},
        {"light level 3", [](qr_ctx *c, char *out) { return qr_GenLightConf(c, 1, 0, 3, out); }},
        {"access, time2 unparsable", [](qr_ctx *c, char *out) {
             qr_useracc u = acc::worked_example();
             acc::put_field(u, 3, "18.30.00");
             GuardedUser user(u);
             return qr_GenAccess(c, 7, user.get(), out);
         }},
        {"access, no user record", [](qr_ctx *c, char *out) { return qr_GenAccess(c, 7, nullptr, out); }},
    };
}

TEST_F(ExactWrites, GeneratorsWriteCharacters0To95AndNothingElse)
{
    for (const Generator &g : generators()) {
        const auto w = written(QR_CODE_HEX_LEN, [&](Guarded &out) {
            EXPECT_EQ(g.call(ctx_, out.chars()), QR_OK) << g.name;
        });
        EXPECT_EQ(w.at, all_of(QR_CODE_HEX_LEN)) << g.name;
        EXPECT_TRUE(w.front_intact) << g.name;
    }
}

TEST_F(ExactWrites, RefusedCallsWriteNothing)
{
    for (const Generator &g : refused_calls()) {
        const auto w = written(QR_CODE_HEX_LEN, [&](Guarded &out) {
            EXPECT_EQ(g.call(ctx_, out.chars()), QR_ERR_PARAM) << g.name;
        });
        EXPECT_TRUE(w.at.empty()) << g.name;
        EXPECT_TRUE(w.front_intact) << g.name;
    }
}

// The conversion writes the 34 config bytes and, in the user record, the four
// terminator bytes: nothing else, with both records at page ends.
TEST(ExactWritesAccess, ConversionWritesConfigAndFourTerminators)
{
    qr_useracc u = acc::worked_example();
    acc::put(u.datetime1, "2024-03-01T08:00:00#"); // every field up to its last byte
    acc::put(u.datetime2, "2024-12-31T23:59:59#");
    acc::put(u.time1, "08:00:00#");
    acc::put(u.time2, "18:30:00#");
    GuardedUser user(u);
    const auto user_before = user.buf.bytes();
    const auto w = written(sizeof(qr_configacc), [&](Guarded &config) {
        std::memcpy(user.buf.data(), user_before.data(), user_before.size());
        EXPECT_EQ(qr_useracc_to_configacc(user.get(), config.as<qr_configacc>()), QR_OK);
        EXPECT_TRUE(std::equal(acc::kWorkedConfig.begin(), acc::kWorkedConfig.end(), config.data()));
    });
    EXPECT_EQ(w.at, all_of(sizeof(qr_configacc)));
    EXPECT_TRUE(w.front_intact);
    EXPECT_EQ(guard::changed(user_before, user.buf.bytes()), (std::vector<std::size_t>{19, 39, 48, 57}));
    EXPECT_TRUE(user.buf.front_intact());
}

TEST_F(ExactWrites, SealingReadsItsInputAndWrites48Bytes)
{
    qr_code plain;
    for (int i = 0; i < QR_CODE_LEN; ++i)
        reinterpret_cast<uint8_t *>(&plain)[i] = static_cast<uint8_t>(3 * i + 1);
    Guarded in(&plain, sizeof plain);
    in.seal();

    const auto w = written(QR_CODE_LEN, [&](Guarded &out) {
        ASSERT_EQ(qr_code_encypt(ctx_, in.as<qr_code>(), out.as<qr_code>()), 0);
        EXPECT_EQ(oracle::bytes_of(*out.as<qr_code>()),
                  oracle::cbc128(kKey, oracle::bytes_of(plain), true));
    });
    EXPECT_EQ(w.at, all_of(QR_CODE_LEN));
    EXPECT_TRUE(w.front_intact);

    Guarded same(&plain, sizeof plain); // in place, at a page's end as well
    ASSERT_EQ(qr_code_encypt(ctx_, same.as<qr_code>(), same.as<qr_code>()), 0);
    const auto sealed = oracle::cbc128(kKey, oracle::bytes_of(plain), true);
    EXPECT_EQ(same.bytes(), std::vector<uint8_t>(sealed.begin(), sealed.end()));
    EXPECT_TRUE(same.front_intact());
}

TEST_F(ExactWrites, TextFormReadsItsInputAndWrites96Characters)
{
    std::vector<uint8_t> bytes(QR_CODE_LEN);
    for (int i = 0; i < QR_CODE_LEN; ++i)
        bytes[i] = static_cast<uint8_t>(255 - 5 * i);
    Guarded in(bytes.data(), bytes.size());
    in.seal();

    const auto w = written(QR_CODE_HEX_LEN, [&](Guarded &out) {
        qr_code_to_hex(in.as<qr_code>(), out.chars());
    });
    EXPECT_EQ(w.at, all_of(QR_CODE_HEX_LEN));
    EXPECT_TRUE(w.front_intact);
}

TEST_F(ExactWrites, RekeyingReadsExactly16KeyBytes)
{
    const oracle::Key other = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    Guarded key(other.data(), other.size());
    key.seal();
    ASSERT_EQ(qr_set_ctx_key(ctx_, key.data()), 0);

    char text[QR_CODE_HEX_LEN];
    ASSERT_EQ(qr_GenId4(ctx_, 5, text), QR_OK);
    EXPECT_EQ(oracle::open_code(other, std::string_view(text, sizeof text))[4], 5);
}

// ---- block cipher entry points ---------------------------------------------

TEST(ExactWritesBlockCipher, KeySchedulesReadExactlyTheKeyBytes)
{
    std::vector<uint8_t> key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(7 * i);
    qr_ctx *ctx = qr_new_ctx(key.data());
    for (int bits : {128, 192, 256}) {
        Guarded k(key.data(), static_cast<std::size_t>(bits / 8));
        k.seal();
        EXPECT_EQ(aes_setkey_enc(ctx, k.data(), bits), 0) << bits;
        EXPECT_EQ(aes_setkey_dec(ctx, k.data(), bits), 0) << bits;
    }
    Guarded none(0); // a refused size reads no key byte at all
    none.seal();
    EXPECT_EQ(aes_setkey_enc(ctx, none.data(), 129), QR_AES_ERR_INVALID_KEY_LENGTH);
    EXPECT_EQ(aes_setkey_dec(ctx, none.data(), 64), QR_AES_ERR_INVALID_KEY_LENGTH);
    qr_delete_ctx(ctx);
}

// Each crypt call writes its output's `length` bytes, the 16 IV bytes and the
// offset, reads `length` input bytes, and touches nothing else.
TEST(ExactWritesBlockCipher, CryptCallsWriteOutputIvAndOffsetOnly)
{
    qr_ctx *enc = qr_new_ctx(kKey.data());
    qr_ctx *dec = qr_new_ctx(kKey.data());
    ASSERT_EQ(aes_setkey_dec(dec, kKey.data(), 128), 0);
    struct Case { const char *name; int length, offset; };
    for (const Case &c : {Case{"ecb", 16, 0}, Case{"cbc", 48, 0}, Case{"cfb", 37, 7}, Case{"cfb", 1, 15}}) {
        for (int mode : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
            const auto n = static_cast<std::size_t>(c.length);
            std::vector<uint8_t> plain(n);
            for (std::size_t i = 0; i < n; ++i)
                plain[i] = static_cast<uint8_t>(11 * i + 5);
            Guarded in(plain.data(), n);
            in.seal();
            const std::string name = std::string(c.name) + (mode ? " enc" : " dec");
            const std::string kind = c.name;
            const auto w = written(n, [&](Guarded &out) {
                Guarded iv(16, 0x3C), offset(sizeof(int));
                std::memcpy(offset.data(), &c.offset, sizeof c.offset);
                int r = -1;
                if (kind == "ecb")
                    r = aes_crypt_ecb(mode ? enc : dec, mode, in.data(), out.data());
                else if (kind == "cbc")
                    r = aes_crypt_cbc(mode ? enc : dec, mode, c.length, iv.data(), in.data(), out.data());
                else
                    r = aes_crypt_cfb128(enc, mode, c.length, offset.as<int>(), iv.data(), in.data(), out.data());
                EXPECT_EQ(r, 0) << name;
                EXPECT_TRUE(iv.front_intact() && offset.front_intact()) << name;
            });
            EXPECT_EQ(w.at, all_of(n)) << name;
            EXPECT_TRUE(w.front_intact) << name;
        }
    }
    qr_delete_ctx(enc);
    qr_delete_ctx(dec);
}

} // namespace
