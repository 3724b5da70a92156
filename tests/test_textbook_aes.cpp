// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The textbook AES that stands in for OpenSSL as the oracle of the Windows test
// build gives OpenSSL's bytes on random keys of every size, random data and
// every mode, both ways. (The published examples check it on Windows itself,
// through the oracle, in test_block_cipher.cpp.)
#include <gtest/gtest.h>

#include <random>

#include "oracle.h"

namespace {

using oracle::Bytes;
using oracle::Mode;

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
                    ASSERT_EQ(oracle::textbook(mode, key, iv, data, encrypt), oracle::aes(mode, key, iv, data, encrypt))
                        << "mode " << static_cast<int>(mode) << " key " << key_len << " round " << round
                        << (encrypt ? " encrypt" : " decrypt");
            }
        }
    }
}

} // namespace
