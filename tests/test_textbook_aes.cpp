// The textbook AES that stands in for OpenSSL as the oracle of the Windows test
// build gives OpenSSL's bytes on random keys of every size, random data and
// every mode, both ways. (The published examples check it on Windows itself,
// through the oracle, in test_block_cipher.cpp.)
#include <gtest/gtest.h>

#include <random>

#include "aes_textbook.h"
#include "oracle.h"

namespace {

using oracle::Bytes;
using oracle::Mode;

Bytes textbook(Mode mode, const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt)
{
    const textbook_aes::Cipher cipher(key.data(), key.size());
    Bytes out(in.size());
    switch (mode) {
    case Mode::ecb: textbook_aes::ecb(cipher, in.data(), in.size(), out.data(), encrypt); break;
    case Mode::cbc: textbook_aes::cbc(cipher, iv.data(), in.data(), in.size(), out.data(), encrypt); break;
    case Mode::cfb128: textbook_aes::cfb128(cipher, iv.data(), in.data(), in.size(), out.data(), encrypt); break;
    }
    return out;
}

TEST(TextbookAes, AgreesWithOpenSsl)
{
    std::mt19937 rng(20240601);
    auto random_bytes = [&rng](std::size_t n) {
        Bytes v(n);
        for (auto &b : v)
            b = static_cast<std::uint8_t>(rng());
        return v;
    };
    for (Mode mode : {Mode::ecb, Mode::cbc, Mode::cfb128}) {
        for (std::size_t key_len : {16u, 24u, 32u}) {
            for (int round = 0; round < 50; ++round) {
                // Whole blocks for ECB and CBC; CFB128 also ends in a short segment.
                const std::size_t len = 16 * (1 + round % 4) + (mode == Mode::cfb128 ? round % 16 : 0);
                const Bytes key = random_bytes(key_len), iv = random_bytes(16), data = random_bytes(len);
                for (bool encrypt : {true, false})
                    ASSERT_EQ(textbook(mode, key, iv, data, encrypt), oracle::aes(mode, key, iv, data, encrypt))
                        << "mode " << static_cast<int>(mode) << " key " << key_len << " round " << round
                        << (encrypt ? " encrypt" : " decrypt");
            }
        }
    }
}

} // namespace
