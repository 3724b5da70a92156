// The textbook AES that stands in for OpenSSL as the oracle of the Windows test
// build: the standard's own example vectors everywhere, and agreement with
// OpenSSL on random keys and blocks where OpenSSL is at hand.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "aes_textbook.h"
#include "oracle.h"

namespace {

std::vector<std::uint8_t> hex(const std::string &s)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

textbook_aes::Block block(const std::vector<std::uint8_t> &v, std::size_t at = 0)
{
    textbook_aes::Block b;
    std::copy(v.begin() + static_cast<std::ptrdiff_t>(at),
              v.begin() + static_cast<std::ptrdiff_t>(at + 16), b.begin());
    return b;
}

// FIPS-197 appendix C: one plaintext under the keys 00 01 02 ... of each size.
TEST(TextbookAes, StandardExampleVectors)
{
    const auto plain = block(hex("00112233445566778899aabbccddeeff"));
    const auto key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    struct Case { std::size_t key_len; const char *cipher; };
    for (const Case &c : {Case{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                          Case{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                          Case{32, "8ea2b7ca516745bfeafc49904b496089"}}) {
        const textbook_aes::Cipher aes(key.data(), c.key_len);
        EXPECT_EQ(aes.encrypt(plain), block(hex(c.cipher))) << c.key_len;
        EXPECT_EQ(aes.decrypt(block(hex(c.cipher))), plain) << c.key_len;
    }
}

// NIST SP 800-38A F.2.1 / F.2.2: CBC-AES128.
TEST(TextbookAes, StandardCbcVector)
{
    const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto iv = hex("000102030405060708090a0b0c0d0e0f");
    const auto plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                           "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const auto cipher = hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const textbook_aes::Cipher aes(key.data(), key.size());
    std::vector<std::uint8_t> out(plain.size());
    textbook_aes::cbc(aes, iv.data(), plain.data(), plain.size(), out.data(), true);
    EXPECT_EQ(out, cipher);
    textbook_aes::cbc(aes, iv.data(), cipher.data(), cipher.size(), out.data(), false);
    EXPECT_EQ(out, plain);
}

TEST(TextbookAes, RejectsOtherKeySizes)
{
    const std::uint8_t key[33] = {};
    for (std::size_t len : {0u, 8u, 15u, 17u, 33u})
        EXPECT_THROW(textbook_aes::Cipher(key, len), std::invalid_argument) << len;
}

#if !defined(_WIN32)
// Random keys of every size, random chains of blocks: the textbook AES and
// OpenSSL give the same bytes both ways.
TEST(TextbookAes, AgreesWithOpenSsl)
{
    std::mt19937 rng(20240601);
    auto fill = [&rng](std::vector<std::uint8_t> &v) {
        for (auto &b : v)
            b = static_cast<std::uint8_t>(rng());
    };
    for (std::size_t key_len : {16u, 24u, 32u}) {
        for (int round = 0; round < 100; ++round) {
            std::vector<std::uint8_t> key(key_len), data(16 * (1 + round % 4));
            std::uint8_t iv[16];
            fill(key);
            fill(data);
            for (auto &b : iv)
                b = static_cast<std::uint8_t>(rng());
            const textbook_aes::Cipher aes(key.data(), key.size());
            for (bool encrypt : {true, false}) {
                std::vector<std::uint8_t> ours(data.size()), theirs(data.size());
                textbook_aes::cbc(aes, iv, data.data(), data.size(), ours.data(), encrypt);
                oracle::cbc(key.data(), key.size(), iv, data.data(), data.size(), theirs.data(),
                            encrypt);
                ASSERT_EQ(ours, theirs) << "key " << key_len << " round " << round
                                        << (encrypt ? " encrypt" : " decrypt");
            }
        }
    }
}
#endif

} // namespace
