// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support: AES (FIPS-197) written straight from the standard, for builds
// that have no OpenSSL (the Windows test build). Slow and plain on purpose:
// the S-box is computed from its definition (inverse in GF(2^8), then the
// affine map), and the rounds follow the standard's pseudo code step by step.
// The published examples check it through the oracle on every build
// (test_block_cipher.cpp); test_textbook_aes.cpp compares it with OpenSSL on
// random keys and data where OpenSSL is at hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace textbook_aes {

using Block = std::array<std::uint8_t, 16>;

namespace detail {

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
inline std::uint8_t gmul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            p ^= a;
        const bool carry = (a & 0x80) != 0;
        a = static_cast<std::uint8_t>(a << 1);
        if (carry)
            a ^= 0x1b;
        b >>= 1;
    }
    return p;
}

struct Tables {
    std::array<std::uint8_t, 256> sbox{}, inv_sbox{};
    Tables()
    {
        for (int x = 0; x < 256; ++x) {
            // Multiplicative inverse: x^254 (0 maps to 0).
            std::uint8_t inv = 1, base = static_cast<std::uint8_t>(x);
            for (int e = 254; e > 0; e >>= 1) {
                if (e & 1)
                    inv = gmul(inv, base);
                base = gmul(base, base);
            }
            if (x == 0)
                inv = 0;
            // Affine map: b'_i = b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ c_i, c = 0x63.
            std::uint8_t s = 0;
            for (int i = 0; i < 8; ++i) {
                const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8))
                                 ^ (inv >> ((i + 6) % 8)) ^ (inv >> ((i + 7) % 8)) ^ (0x63 >> i))
                    & 1;
                s = static_cast<std::uint8_t>(s | bit << i);
            }
            sbox[static_cast<std::size_t>(x)] = s;
            inv_sbox[s] = static_cast<std::uint8_t>(x);
        }
    }
};

inline const Tables &tables()
{
    static const Tables t;
    return t;
}

} // namespace detail

// An expanded key: Nr + 1 round keys of 16 bytes (the standard's w[], as bytes).
class Cipher {
public:
    // key_len: 16, 24 or 32 bytes.
    Cipher(const std::uint8_t *key, std::size_t key_len)
    {
        if (key_len != 16 && key_len != 24 && key_len != 32)
            throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
        const auto &T = detail::tables();
        const std::size_t nk = key_len / 4;
        nr_ = nk + 6;
        const std::size_t words = 4 * (nr_ + 1);
        for (std::size_t i = 0; i < key_len; ++i)
            w_[i] = key[i];
        std::uint8_t rcon = 1;
        for (std::size_t i = nk; i < words; ++i) {
            std::uint8_t t[4] = {w_[4 * (i - 1)], w_[4 * (i - 1) + 1], w_[4 * (i - 1) + 2],
                                 w_[4 * (i - 1) + 3]};
            if (i % nk == 0) {
                const std::uint8_t first = t[0]; // RotWord, SubWord, Rcon
                t[0] = static_cast<std::uint8_t>(T.sbox[t[1]] ^ rcon);
                t[1] = T.sbox[t[2]];
                t[2] = T.sbox[t[3]];
                t[3] = T.sbox[first];
                rcon = detail::gmul(rcon, 2);
            } else if (nk > 6 && i % nk == 4) {
                for (auto &b : t)
                    b = T.sbox[b];
            }
            for (std::size_t j = 0; j < 4; ++j)
                w_[4 * i + j] = static_cast<std::uint8_t>(w_[4 * (i - nk) + j] ^ t[j]);
        }
    }

    Block encrypt(const Block &in) const
    {
        const auto &T = detail::tables();
        Block s = in;
        add_round_key(s, 0);
        for (std::size_t round = 1; round <= nr_; ++round) {
            for (auto &b : s)
                b = T.sbox[b];
            shift_rows(s, false);
            if (round != nr_)
                mix_columns(s, false);
            add_round_key(s, round);
        }
        return s;
    }

    Block decrypt(const Block &in) const
    {
        const auto &T = detail::tables();
        Block s = in;
        add_round_key(s, nr_);
        for (std::size_t round = nr_; round-- > 0;) {
            shift_rows(s, true);
            for (auto &b : s)
                b = T.inv_sbox[b];
            add_round_key(s, round);
            if (round != 0)
                mix_columns(s, true);
        }
        return s;
    }

private:
    // The state is column-major: byte r + 4c is row r of column c.
    void add_round_key(Block &s, std::size_t round) const
    {
        for (std::size_t i = 0; i < 16; ++i)
            s[i] ^= w_[16 * round + i];
    }

    static void shift_rows(Block &s, bool inverse)
    {
        const Block t = s;
        for (std::size_t r = 1; r < 4; ++r)
            for (std::size_t c = 0; c < 4; ++c) {
                const std::size_t from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
                s[r + 4 * c] = t[r + 4 * from];
            }
    }

    static void mix_columns(Block &s, bool inverse)
    {
        using detail::gmul;
        const std::uint8_t m[4] = {static_cast<std::uint8_t>(inverse ? 0x0e : 0x02),
                                   static_cast<std::uint8_t>(inverse ? 0x0b : 0x03),
                                   static_cast<std::uint8_t>(inverse ? 0x0d : 0x01),
                                   static_cast<std::uint8_t>(inverse ? 0x09 : 0x01)};
        for (std::size_t c = 0; c < 4; ++c) {
            const std::uint8_t a[4] = {s[4 * c], s[4 * c + 1], s[4 * c + 2], s[4 * c + 3]};
            for (std::size_t r = 0; r < 4; ++r)
                s[4 * c + r] = static_cast<std::uint8_t>(
                    gmul(a[0], m[(4 - r) % 4]) ^ gmul(a[1], m[(5 - r) % 4])
                    ^ gmul(a[2], m[(6 - r) % 4]) ^ gmul(a[3], m[(7 - r) % 4]));
        }
    }

    std::size_t nr_ = 0;
    std::array<std::uint8_t, 16 * 15> w_{};
};

// The modes of NIST SP 800-38A, as the standard writes them. ECB and CBC take
// whole blocks; CFB128 any length, the last segment cut short. `iv` is not updated.
inline Block load(const std::uint8_t *p)
{
    Block b;
    for (std::size_t i = 0; i < 16; ++i)
        b[i] = p[i];
    return b;
}

inline void ecb(const Cipher &aes, const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                bool encrypt)
{
    if (n % 16 != 0)
        throw std::invalid_argument("ECB input is not whole blocks");
    for (std::size_t off = 0; off < n; off += 16) {
        const Block y = encrypt ? aes.encrypt(load(in + off)) : aes.decrypt(load(in + off));
        for (std::size_t i = 0; i < 16; ++i)
            out[off + i] = y[i];
    }
}

inline void cbc(const Cipher &aes, const std::uint8_t *iv, const std::uint8_t *in, std::size_t n,
                std::uint8_t *out, bool encrypt)
{
    if (n % 16 != 0)
        throw std::invalid_argument("CBC input is not whole blocks");
    Block chain = load(iv);
    for (std::size_t off = 0; off < n; off += 16) {
        Block x = load(in + off), y;
        if (encrypt) { // C_j = CIPH(P_j ^ C_(j-1))
            for (std::size_t i = 0; i < 16; ++i)
                x[i] ^= chain[i];
            y = chain = aes.encrypt(x);
        } else { // P_j = CIPH^-1(C_j) ^ C_(j-1)
            y = aes.decrypt(x);
            for (std::size_t i = 0; i < 16; ++i)
                y[i] ^= chain[i];
            chain = x;
        }
        for (std::size_t i = 0; i < 16; ++i)
            out[off + i] = y[i];
    }
}

inline void cfb128(const Cipher &aes, const std::uint8_t *iv, const std::uint8_t *in, std::size_t n,
                   std::uint8_t *out, bool encrypt)
{
    Block chain = load(iv); // I_j: the previous cipher segment
    for (std::size_t off = 0; off < n; off += 16) {
        const Block o = aes.encrypt(chain); // O_j = CIPH(I_j), C_j = P_j ^ O_j
        const std::size_t seg = n - off < 16 ? n - off : 16;
        for (std::size_t i = 0; i < seg; ++i) {
            const std::uint8_t x = in[off + i], y = static_cast<std::uint8_t>(x ^ o[i]);
            chain[i] = encrypt ? y : x;
            out[off + i] = y;
        }
    }
}

} // namespace textbook_aes
