// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The aes_ entry points: the published examples (each also checked against the
// independent AES), mode and length rules, chaining across calls, in-place use,
// and the guard on out-of-contract CFB128 calls.
#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include "oracle.h"

namespace {

using oracle::Bytes;
using oracle::Mode;

// ---- the published examples -------------------------------------------------

struct Vector {
    // Doubles as the suffix of the generated test's name, so it has to be unique in the table and
    // made only of letters, digits and underscores.
    const char *name;
    Mode mode;
    // Hex text, decoded by oracle::hex where it is used; the blanks between blocks are only for
    // reading. ECB entries have an empty IV.
    const char *key, *iv, *plain, *cipher;
};

// FIPS-197 appendix C: one block under 128-, 192- and 256-bit keys.
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";
const char kFipsKey128[] = "000102030405060708090a0b0c0d0e0f";
const char kFipsKey192[] = "000102030405060708090a0b0c0d0e0f1011121314151617";
const char kFipsKey256[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// NIST SP 800-38A appendix F: four blocks under its three keys.
const char kSpPlain[] = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                        "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char kSpKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kSpKey192[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char kSpKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kSpIv[] = "000102030405060708090a0b0c0d0e0f";

// Each row runs through both Published tests: first the row itself is checked against the
// independent AES, then the library is checked against the row. If both fail for one row, suspect
// the row before the library.
const Vector kVectors[] = {
    {"C1_AES128", Mode::ecb, kFipsKey128, "", kFipsPlain, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C2_AES192", Mode::ecb, kFipsKey192, "", kFipsPlain, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C3_AES256", Mode::ecb, kFipsKey256, "", kFipsPlain, "8ea2b7ca516745bfeafc49904b496089"},
    {"F1_ECB_AES128", Mode::ecb, kSpKey128, "", kSpPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"F1_ECB_AES192", Mode::ecb, kSpKey192, "", kSpPlain,
     "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
    {"F1_ECB_AES256", Mode::ecb, kSpKey256, "", kSpPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"F2_CBC_AES128", Mode::cbc, kSpKey128, kSpIv, kSpPlain,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"F2_CBC_AES192", Mode::cbc, kSpKey192, kSpIv, kSpPlain,
     "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {"F2_CBC_AES256", Mode::cbc, kSpKey256, kSpIv, kSpPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"F3_CFB128_AES128", Mode::cfb128, kSpKey128, kSpIv, kSpPlain,
     "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"F3_CFB128_AES192", Mode::cfb128, kSpKey192, kSpIv, kSpPlain,
     "cdc80d6fddf18cab34c25909c99a4174 67ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9 c05f9f9ca9834fa042ae8fba584b09ff"},
    {"F3_CFB128_AES256", Mode::cfb128, kSpKey256, kSpIv, kSpPlain,
     "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of six members.
void PrintTo(const Vector &v, std::ostream *os) { *os << v.name; }

using oracle::CtxPtr;

// The key a context holds before keyed() installs the wanted one. It matches none of the test
// keys, so a key-schedule call that returned 0 but did nothing would show up as wrong output.
const Bytes kOtherKey = oracle::hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

// A context from qr_new_ctx, re-keyed through the entry points.
CtxPtr keyed(const Bytes &key, bool for_decryption)
{
    CtxPtr ctx(qr_new_ctx(kOtherKey.data()));
    // The entry points take the size in bits: 16 bytes give 128, 24 give 192 and 32 give 256. The
    // caller picks the size through the length of the key alone.
    const int keysize = static_cast<int>(key.size() * 8);
    const int rc = for_decryption ? aes_setkey_dec(ctx.get(), key.data(), keysize)
                                  : aes_setkey_enc(ctx.get(), key.data(), keysize);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the test goes on with a context in an unknown
    // state.
    EXPECT_EQ(rc, 0);
    return ctx;
}

// What one stream call leaves behind.
struct Result {
    // The IV and the offset as the call left them. ECB takes neither, so there they stay what the
    // caller of run() passed in.
    Bytes out, iv;
    int offset = 0;
    // Compares output, IV and offset together, so one EXPECT_EQ on two Results also catches a call
    // with the right bytes but the wrong chaining state.
    bool operator==(const Result &) const = default;
};

constexpr std::size_t kGuard = 16; // sentinel bytes after the output

// Runs `in` through the library in `mode` with one call (ECB: one call per
// block), starting from `iv` and `offset`, and checks that nothing beyond the
// output's length was written.
Result run(const qr_ctx *ctx, Mode mode, int dir, const Bytes &iv, const Bytes &in, int offset = 0)
{
    // The IV and offset are copied into the result and updated there, so the caller's kIv stays
    // usable for the next run. The output starts as 0xC3 throughout, including the 16 sentinel
    // bytes that follow it.
    Result r{Bytes(in.size() + kGuard, 0xC3), iv, offset};
    const int len = static_cast<int>(in.size());
    int rc = 0;
    switch (mode) {
    case Mode::ecb:
        // ECB calls take exactly one block and no length, so the input must be a multiple of 16
        // bytes; a shorter tail would be read past its end. 64 bytes make four calls, at 0, 16, 32
        // and 48, and OR-ing the results keeps a failure of any of them.
        for (std::size_t b = 0; b < in.size(); b += 16)
            rc |= aes_crypt_ecb(ctx, dir, &in[b], &r.out[b]);
        break;
    case Mode::cbc:
        rc = aes_crypt_cbc(ctx, dir, len, r.iv.data(), in.data(), r.out.data());
        break;
    case Mode::cfb128:
        rc = aes_crypt_cfb128(ctx, dir, len, &r.offset, r.iv.data(), in.data(), r.out.data());
        break;
    }
    EXPECT_EQ(rc, 0);
    // Must come before the resize below, which cuts the sentinels off so that the output compares
    // equal to a buffer of the input's length.
    EXPECT_EQ(Bytes(r.out.begin() + len, r.out.end()), Bytes(kGuard, 0xC3)) << "wrote past the output";
    r.out.resize(in.size());
    return r;
}

class Published : public ::testing::TestWithParam<Vector> {};

// A typo in the table shows up here rather than being trusted.
TEST_P(Published, TableAgreesWithIndependentAes)
{
    const Vector &v = GetParam();
    const Bytes key = oracle::hex(v.key), iv = oracle::hex(v.iv);
    EXPECT_EQ(oracle::aes(v.mode, key, iv, oracle::hex(v.plain), true), oracle::hex(v.cipher));
    EXPECT_EQ(oracle::aes(v.mode, key, iv, oracle::hex(v.cipher), false), oracle::hex(v.plain));
}

// The key, IV and texts come from the table, and the two directions use separate contexts, so
// neither depends on what the other left behind.
TEST_P(Published, ComesOutExactlyInBothDirections)
{
    const Vector &v = GetParam();
    const Bytes key = oracle::hex(v.key), iv = oracle::hex(v.iv);
    const Bytes plain = oracle::hex(v.plain), cipher = oracle::hex(v.cipher);
    // CBC and CFB128 both chain on ciphertext. After whole blocks the IV therefore holds the last
    // ciphertext block, whichever direction ran: the output's last block when encrypting, the
    // input's when decrypting.
    const Bytes last_block(cipher.end() - 16, cipher.end());

    // CFB128 runs the forward cipher both ways, so it decrypts under an
    // encryption schedule.
    const CtxPtr enc = keyed(key, false);
    const CtxPtr dec = keyed(key, v.mode != Mode::cfb128);

    const Result e = run(enc.get(), v.mode, QR_AES_ENCRYPT, iv, plain);
    const Result d = run(dec.get(), v.mode, QR_AES_DECRYPT, iv, cipher);
    EXPECT_EQ(e.out, cipher);
    EXPECT_EQ(d.out, plain);
    if (v.mode != Mode::ecb) {
        EXPECT_EQ(e.iv, last_block);
        EXPECT_EQ(d.iv, last_block);
        // The examples are whole blocks, so CFB128 comes back to offset 0: 64 % 16 = 0. CBC is
        // never given the offset, and it keeps its initial 0.
        EXPECT_EQ(e.offset, 0);
        EXPECT_EQ(d.offset, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Published, ::testing::ValuesIn(kVectors),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- behaviour around the examples -------------------------------------------

const Bytes kKey128 = oracle::hex(kSpKey128);
const Bytes kKey256 = oracle::hex(kSpKey256);
// Sixteen different bytes, none of them zero: a wrong index into the IV changes the result, and
// XOR with any of them changes the data.
const Bytes kIv = oracle::hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// Repeatable test data; values wrap modulo 256. With seed 1, byte 0 is 1, byte 1 is 30 and byte 8
// is 1 + 232 + 1 = 234. Going 16 bytes on adds 464 + 2, which is 210 modulo 256, so neighbouring
// blocks differ and swapped or repeated blocks are noticed.
Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 29 + (i >> 3));
    return b;
}

// The independent AES on one block, with the library's mode convention.
Bytes oracle_block(const Bytes &key, int dir, const Bytes &block)
{
    return oracle::aes(Mode::ecb, key, {}, block, dir != QR_AES_DECRYPT);
}

// CFB128 byte by byte from any offset, on the independent block cipher.
Result cfb_reference(const Bytes &key, int dir, Bytes iv, int n, const Bytes &in)
{
    // The IV buffer has two roles: bytes before n hold ciphertext already produced or consumed,
    // bytes from n on hold keystream not yet used. n must be 0 to 15. At 0 no keystream is left,
    // and the next byte has to encrypt the buffer first.
    Result r{Bytes(in.size()), {}, 0};
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (n == 0)
            iv = oracle_block(key, QR_AES_ENCRYPT, iv);
        // c is the ciphertext byte, which is the output when encrypting and the input when
        // decrypting. It replaces the keystream byte in the IV only after the output has been
        // computed, since both this line and the next need the old iv[n].
        const std::uint8_t c = dir != QR_AES_DECRYPT ? in[i] ^ iv[n] : in[i];
        r.out[i] = in[i] ^ iv[n];
        iv[n] = c;
        // Wrapping to 0 does not encrypt yet; that waits for the next byte. A run that ends on a
        // block boundary thus leaves plain ciphertext in the IV.
        n = (n + 1) % 16;
    }
    r.iv = iv;
    r.offset = n;
    return r;
}

// Mode 1 gives the reference result, and the other values are picked to catch shortcuts: 2 and
// INT_MIN have a clear lowest bit, INT_MIN and -1 are negative, and INT_MIN has a zero low byte.
// Testing one bit, the sign or a narrowed value would take some of them for decryption.
TEST(BlockCipher, EveryNonzeroModeEncrypts)
{
    const CtxPtr ctx = keyed(kKey128, false);
    const Bytes in = pattern(64, 1);
    for (Mode m : {Mode::ecb, Mode::cbc, Mode::cfb128}) {
        const Result one = run(ctx.get(), m, 1, kIv, in);
        for (int mode : {2, -1, INT_MAX, INT_MIN})
            EXPECT_EQ(run(ctx.get(), m, mode, kIv, in), one)
                << "mode " << mode << " in " << static_cast<int>(m);
    }
    // CFB128 within the keystream block already in the IV (offset 7, 5 bytes:
    // no block is encrypted).
    const Bytes few = pattern(5, 9);
    // Uses IV bytes 7 to 11. Within one keystream block the output is input XOR IV in either
    // direction, so only the IV left behind tells them apart: output bytes when encrypting, input
    // bytes when decrypting. The ASSERT_NE below proves that the comparison can see this
    // difference.
    const Result one = run(ctx.get(), Mode::cfb128, 1, kIv, few, 7);
    ASSERT_NE(one, run(ctx.get(), Mode::cfb128, QR_AES_DECRYPT, kIv, few, 7));
    for (int mode : {2, -1, INT_MAX, INT_MIN})
        EXPECT_EQ(run(ctx.get(), Mode::cfb128, mode, kIv, few, 7), one) << "mode " << mode << " from offset 7";
}

// Both key-schedule calls are tried on a context that holds an encryption schedule and on one that
// holds a decryption schedule. The block is run only after both refusals, so a change made by
// either would show.
TEST(BlockCipher, RejectedKeySizeLeavesTheContextAsItWas)
{
    const Bytes block = pattern(16, 7);
    const Bytes long_key = pattern(64, 99); // readable whatever size is misread
    // 0x10080 is 65536 + 128: cut to 16 bits it would pass for 128. The negative values are valid
    // sizes with the sign flipped, which an absolute value would let through.
    for (int keysize : {0, 64, 127, 129, 160, 224, 384, 512, -128, -256, 0x10080, INT_MAX, INT_MIN}) {
        for (bool held_dec : {false, true}) {
            const CtxPtr ctx = keyed(kKey256, held_dec);
            const int dir = held_dec ? QR_AES_DECRYPT : QR_AES_ENCRYPT;
            EXPECT_EQ(aes_setkey_enc(ctx.get(), long_key.data(), keysize), QR_AES_ERR_INVALID_KEY_LENGTH)
                << keysize;
            EXPECT_EQ(aes_setkey_dec(ctx.get(), long_key.data(), keysize), QR_AES_ERR_INVALID_KEY_LENGTH)
                << keysize;
            EXPECT_EQ(run(ctx.get(), Mode::ecb, dir, {}, block).out, oracle_block(kKey256, dir, block))
                << "key size " << keysize << (held_dec ? " on a decryption schedule" : "");
        }
    }
}

TEST(BlockCipher, KeyScheduleReplacesAnyEarlierOne)
{
    struct Step { int bits; bool dec; };
    const Bytes key = pattern(32, 5);
    const Bytes block = pattern(16, 3);
    CtxPtr ctx(qr_new_ctx(kKey128.data())); // a 128-bit encryption schedule
    // The six steps cover each key size in each direction, and every step changes both the size
    // and the direction of the one before, starting from the 128-bit encryption schedule. Round
    // keys or a round count left over from a longer schedule would spoil the next block.
    for (const Step &s : {Step{256, true}, Step{192, false}, Step{128, true}, Step{256, false},
                          Step{192, true}, Step{128, false}}) {
        // The keys are prefixes of one 32-byte pattern, 16, 24 or 32 bytes long. A size taken
        // wrongly therefore changes the result even though the leading key bytes agree.
        const Bytes k(key.begin(), key.begin() + s.bits / 8);
        ASSERT_EQ(s.dec ? aes_setkey_dec(ctx.get(), k.data(), s.bits)
                        : aes_setkey_enc(ctx.get(), k.data(), s.bits), 0);
        const int dir = s.dec ? QR_AES_DECRYPT : QR_AES_ENCRYPT;
        EXPECT_EQ(run(ctx.get(), Mode::ecb, dir, {}, block).out, oracle_block(k, dir, block))
            << s.bits << (s.dec ? " dec" : " enc");
    }
}

TEST(BlockCipher, CbcLengthNotWholeBlocksWritesNothing)
{
    const CtxPtr ctx = keyed(kKey128, false);
    const Bytes in = pattern(80, 2);
    for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
        // None of these is a multiple of 16, and the sign does not matter: -17 % 16 is -1 in C++,
        // INT_MAX leaves 15 and INT_MIN + 1 leaves -15. The positive lengths up to 63 fit in the
        // 80-byte buffers, so a call that wrongly went ahead would show in the output.
        for (int len : {1, 8, 15, 17, 63, -1, -17, INT_MAX, INT_MIN + 1}) {
            Bytes iv = kIv, out(in.size(), 0x5A);
            EXPECT_EQ(aes_crypt_cbc(ctx.get(), dir, len, iv.data(), in.data(), out.data()),
                      QR_AES_ERR_INVALID_INPUT_LENGTH) << len;
            EXPECT_EQ(iv, kIv) << len;
            EXPECT_EQ(out, Bytes(in.size(), 0x5A)) << len;
        }
        // Zero and negative multiples of 16 are accepted as empty: the result is 0 and neither IV
        // nor output changes. INT_MIN is -2^31 and so belongs here. CFB128 differs, as it refuses
        // negative lengths.
        for (int len : {0, -16, -32, INT_MIN}) {
            Bytes iv = kIv, out(in.size(), 0x5A);
            EXPECT_EQ(aes_crypt_cbc(ctx.get(), dir, len, iv.data(), in.data(), out.data()), 0) << len;
            EXPECT_EQ(iv, kIv) << len;
            EXPECT_EQ(out, Bytes(in.size(), 0x5A)) << len;
        }
    }
}

// The input is arbitrary bytes and is taken as ciphertext when decrypting; it need not decrypt to
// anything meaningful, because only split and whole runs are compared.
TEST(BlockCipher, CbcSplitCallsEqualOneCall)
{
    const Bytes in = pattern(64, 4);
    for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
        const CtxPtr ctx = keyed(kKey256, dir == QR_AES_DECRYPT);
        const Result whole = run(ctx.get(), Mode::cbc, dir, kIv, in);
        for (int first : {16, 32, 48}) {
            Bytes iv = kIv, out(64);
            ASSERT_EQ(aes_crypt_cbc(ctx.get(), dir, first, iv.data(), in.data(), out.data()), 0);
            // Relies on the IV the first call left, the last ciphertext block so far. Starting
            // again from kIv would give a wrong first block here.
            ASSERT_EQ(aes_crypt_cbc(ctx.get(), dir, 64 - first, iv.data(), &in[first], &out[first]), 0);
            EXPECT_EQ(out, whole.out) << first;
            EXPECT_EQ(iv, whole.iv) << first;
        }
    }
}

TEST(BlockCipher, CfbSplitCallsEqualOneCall)
{
    const CtxPtr ctx = keyed(kKey128, false);
    const Bytes in = pattern(64, 6);
    for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
        const Result whole = run(ctx.get(), Mode::cfb128, dir, kIv, in);
        Bytes iv = kIv, out(64);
        // The offset and the IV together are the stream's state, and both must go from one call to
        // the next unchanged.
        int offset = 0, at = 0;
        // The offsets follow from 5 % 16 = 5, (5 + 30) % 16 = 3 and (3 + 29) % 16 = 0. The second
        // call both starts and ends inside a block, and the third ends on a boundary; the lengths
        // add up to the 64 bytes of the whole run.
        const std::pair<int, int> calls[] = {{5, 5}, {30, 3}, {29, 0}}; // length, offset after
        for (auto [len, offset_after] : calls) {
            ASSERT_EQ(aes_crypt_cfb128(ctx.get(), dir, len, &offset, iv.data(), &in[at], &out[at]), 0);
            EXPECT_EQ(offset, offset_after);
            at += len;
        }
        EXPECT_EQ(out, whole.out);
        EXPECT_EQ(iv, whole.iv);
    }
}

// A call that starts inside a keystream block goes on with the bytes left in
// the IV, and encrypts only when the offset comes back to 0.
TEST(BlockCipher, CfbFromOffset7ContinuesTheKeystream)
{
    const CtxPtr ctx = keyed(kKey128, false);
    const Bytes in = pattern(37, 8);
    for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
        const Result r = run(ctx.get(), Mode::cfb128, dir, kIv, in, 7);
        // (7 + 37) % 16 = 12. The first nine bytes use up IV bytes 7 to 15, which the next two
        // checks pin at both ends; in[9] is the first byte that needs a block encrypted.
        EXPECT_EQ(r.offset, 12);
        EXPECT_EQ(r.out[0], in[0] ^ kIv[7]);
        EXPECT_EQ(r.out[8], in[8] ^ kIv[15]);
        EXPECT_EQ(r, cfb_reference(kKey128, dir, kIv, 7, in));
    }
}

// Short calls from every offset: those that stay within the keystream block
// already in the IV (no block is encrypted) and those one or two bytes longer,
// which leave it. Same bytes, IV and offset as CFB on the independent cipher,
// with separate buffers and in place.
TEST(BlockCipher, CfbShortCallsFromEveryOffset)
{
    const CtxPtr ctx = keyed(kKey128, false);
    for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
        for (int start = 0; start < 16; ++start) {
            // From offset 7, lengths up to 9 stay in the block, while 10 and 11 leave it. At
            // offset 0 nothing is left to use, so any length above 0 encrypts the IV first, and 17
            // and 18 need a second block.
            for (int len = 0; len <= 18 - start; ++len) {
                const Bytes in = pattern(static_cast<std::size_t>(len), static_cast<unsigned>(start * 31 + len));
                const Result want = cfb_reference(kKey128, dir, kIv, start, in);
                EXPECT_EQ(run(ctx.get(), Mode::cfb128, dir, kIv, in, start), want)
                    << "dir " << dir << " offset " << start << " length " << len;

                // The output buffer starts as the input. Decrypting in place is the delicate case:
                // the ciphertext byte must be kept for the IV before the plaintext overwrites it.
                Result inplace{in, kIv, start};
                ASSERT_EQ(aes_crypt_cfb128(ctx.get(), dir, len, &inplace.offset, inplace.iv.data(),
                                           inplace.out.data(), inplace.out.data()), 0);
                EXPECT_EQ(inplace, want) << "in place: dir " << dir << " offset " << start << " length " << len;
            }
        }
    }
}

TEST(BlockCipher, CfbLengthZeroChangesNothing)
{
    const CtxPtr ctx = keyed(kKey128, false);
    // Offset 0 matters most here: with no keystream left, code that encrypted the IV before
    // looking at the length would change it.
    for (int start : {0, 9, 15}) {
        Bytes iv = kIv, out(16, 0x77);
        const Bytes in = pattern(16, 9);
        int offset = start;
        EXPECT_EQ(aes_crypt_cfb128(ctx.get(), QR_AES_ENCRYPT, 0, &offset, iv.data(), in.data(), out.data()), 0);
        EXPECT_EQ(offset, start);
        EXPECT_EQ(iv, kIv);
        EXPECT_EQ(out, Bytes(16, 0x77));
    }
}

// Outside the contract: an offset that would index past the IV, or a length
// that would count as a huge size. Refused before anything is touched.
TEST(BlockCipher, CfbOutOfContractCallWritesNothing)
{
    const CtxPtr ctx = keyed(kKey128, false);
    struct Case { int offset, length; };
    // The first five have a bad offset; 16 is refused even with length 0, so the offset is checked
    // for empty calls too. The last three have a valid offset and a negative length, and -16 is
    // refused here although CBC takes it as empty.
    for (const Case &c : {Case{-1, 16}, Case{16, 16}, Case{16, 0}, Case{INT_MAX, 1}, Case{INT_MIN, 1},
                          Case{0, -1}, Case{5, -16}, Case{0, INT_MIN}}) {
        for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
            Bytes iv = kIv, out(32, 0x77);
            const Bytes in = pattern(32, 10);
            int offset = c.offset;
            EXPECT_EQ(aes_crypt_cfb128(ctx.get(), dir, c.length, &offset, iv.data(), in.data(), out.data()),
                      QR_AES_ERR_BAD_INPUT) << c.offset << " " << c.length;
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(iv, kIv);
            EXPECT_EQ(out, Bytes(32, 0x77));
        }
    }
}

TEST(BlockCipher, InPlaceEqualsSeparateBuffers)
{
    const Bytes in = pattern(64, 11);
    for (Mode m : {Mode::ecb, Mode::cbc, Mode::cfb128}) {
        for (int dir : {QR_AES_ENCRYPT, QR_AES_DECRYPT}) {
            // Only ECB and CBC decryption need a decryption schedule; CFB128 keeps the encryption
            // schedule in both directions.
            const CtxPtr ctx = keyed(kKey256, dir == QR_AES_DECRYPT && m != Mode::cfb128);
            const Result separate = run(ctx.get(), m, dir, kIv, in);
            Bytes buf = in, iv = kIv;
            int offset = 0, rc = 0;
            // Calls the library directly because run() always writes to a buffer of its own. CBC
            // decryption is the critical case, as each ciphertext block is still needed for the
            // next one after its place has been overwritten.
            switch (m) {
            case Mode::ecb:
                for (std::size_t b = 0; b < buf.size(); b += 16)
                    rc |= aes_crypt_ecb(ctx.get(), dir, &buf[b], &buf[b]);
                break;
            case Mode::cbc:
                rc = aes_crypt_cbc(ctx.get(), dir, 64, iv.data(), buf.data(), buf.data());
                break;
            case Mode::cfb128:
                rc = aes_crypt_cfb128(ctx.get(), dir, 64, &offset, iv.data(), buf.data(), buf.data());
                break;
            }
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(buf, separate.out) << static_cast<int>(m) << " dir " << dir;
            EXPECT_EQ(iv, separate.iv) << static_cast<int>(m) << " dir " << dir;
        }
    }
}

// ---- the same context as the code generators ---------------------------------

TEST(BlockCipher, NewContextEncryptsAsSetkeyEnc128)
{
    const Bytes in = pattern(48, 12);
    CtxPtr from_new(qr_new_ctx(kKey128.data()));
    const CtxPtr from_setkey = keyed(kKey128, false);
    EXPECT_EQ(run(from_new.get(), Mode::ecb, QR_AES_ENCRYPT, {}, in).out,
              run(from_setkey.get(), Mode::ecb, QR_AES_ENCRYPT, {}, in).out);
    // Comparing with the independent AES as well rules out that both ways of making a context are
    // wrong in the same manner.
    EXPECT_EQ(run(from_new.get(), Mode::ecb, QR_AES_ENCRYPT, {}, in).out,
              oracle::aes(Mode::ecb, kKey128, {}, in, true));
}

TEST(BlockCipher, CbcFromZeroIvEqualsSealing)
{
    CtxPtr ctx(qr_new_ctx(kKey128.data()));
    const Bytes in = pattern(QR_CODE_LEN, 13);
    qr_code rec, sealed;
    // Fills the record with raw pattern bytes, not meaningful fields, since only the encryption is
    // under test. The pattern must be at least as long as the record.
    std::memcpy(&rec, in.data(), sizeof rec);
    ASSERT_EQ(qr_code_encypt(ctx.get(), &rec, &sealed), 0);
    // XOR with a zero IV leaves the first block as it is, and later blocks chain on the ciphertext
    // before them. Equal results mean that sealing a record is plain CBC with this IV.
    const Result r = run(ctx.get(), Mode::cbc, QR_AES_ENCRYPT, Bytes(16, 0), in);
    const oracle::Bytes48 expected = oracle::bytes_of(sealed);
    EXPECT_EQ(r.out, Bytes(expected.begin(), expected.end()));
}

TEST(BlockCipher, DecryptingUnderAnEncryptionScheduleGivesWrongBytesAndZero)
{
    const CtxPtr ctx = keyed(kKey128, false);
    const Bytes plain = oracle::hex(kSpPlain);
    // CFB128 is left out because an encryption schedule is the right one for its decryption. For
    // these two modes the result code gives no hint of a wrong schedule, so choosing the matching
    // key-schedule call is up to the caller.
    for (Mode m : {Mode::ecb, Mode::cbc}) {
        const Bytes cipher = oracle::aes(m, kKey128, kIv, plain, true);
        EXPECT_NE(run(ctx.get(), m, QR_AES_DECRYPT, kIv, cipher).out, plain); // run checks the 0
    }
}

} // namespace
