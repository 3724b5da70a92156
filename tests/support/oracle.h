// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support: an independent AES (OpenSSL's libcrypto) to open sealed codes
// and check the block cipher entry points, and small helpers for records and texts.
// The Windows test build has no OpenSSL: there the textbook AES of
// aes_textbook.h stands in for it.
#pragma once

#if !defined(_WIN32)
#  include <openssl/evp.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "aes_textbook.h"
#include "context.h"
#include "hex.h"
#include "sample_keys.h"
#include "talven.h"

namespace oracle {

using support::Key;
using Bytes48 = std::array<std::uint8_t, QR_CODE_LEN>;

// Keys the tests share, the owning context pointer, the default key's save
// and restore, and the hex helper, under the names the tests use.
using support::kSampleKey;
using support::kRampKey;
using support::CtxDeleter;
using support::CtxPtr;
using support::default_key;
using support::DefaultKeyRestore;
using support::to_hex;

inline Bytes48 bytes_of(const qr_code &rec)
{
    Bytes48 b;
    std::memcpy(b.data(), &rec, b.size());
    return b;
}

// Text form -> 48 bytes; throws on anything but 96 uppercase hex characters.
inline Bytes48 from_hex(std::string_view text)
{
    if (text.size() != QR_CODE_HEX_LEN)
        throw std::runtime_error("code text is not 96 characters");
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error(std::string("not an uppercase hex digit: ") + c);
    };
    Bytes48 out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nib(text[2 * i]) << 4 | nib(text[2 * i + 1]));
    return out;
}

using Bytes = std::vector<std::uint8_t>;

enum class Mode { ecb, cbc, cfb128 };

// The textbook AES in `mode`, arguments as for aes() below.
inline Bytes textbook(Mode mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> in, bool encrypt)
{
    if (mode != Mode::ecb && iv.size() != 16)
        throw std::runtime_error("textbook AES: bad IV length");
    const textbook_aes::Cipher cipher(key.data(), key.size());
    Bytes out(in.size());
    switch (mode) {
    case Mode::ecb: textbook_aes::ecb(cipher, in.data(), in.size(), out.data(), encrypt); break;
    case Mode::cbc: textbook_aes::cbc(cipher, iv.data(), in.data(), in.size(), out.data(), encrypt); break;
    case Mode::cfb128: textbook_aes::cfb128(cipher, iv.data(), in.data(), in.size(), out.data(), encrypt); break;
    }
    return out;
}

// AES in `mode` with a 16-, 24- or 32-byte key, no padding (ECB and CBC take
// whole blocks). `iv` is ignored by ECB.
inline Bytes aes(Mode mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                 std::span<const std::uint8_t> in, bool encrypt)
{
#if defined(_WIN32)
    return textbook(mode, key, iv, in, encrypt);
#else
    using Make = const EVP_CIPHER *(*)();
    static constexpr Make ciphers[3][3] = {
        {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
        {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
        {EVP_aes_128_cfb128, EVP_aes_192_cfb128, EVP_aes_256_cfb128}};
    const std::size_t k = key.size() / 8 - 2; // 16, 24, 32 bytes -> 0, 1, 2
    if (key.size() % 8 != 0 || k > 2 || (mode != Mode::ecb && iv.size() != 16))
        throw std::runtime_error("OpenSSL AES: bad key or IV length");
    const EVP_CIPHER *cipher = ciphers[static_cast<int>(mode)][k]();
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = c != nullptr
        && EVP_CipherInit_ex(c, cipher, nullptr, key.data(), mode == Mode::ecb ? nullptr : iv.data(),
                             encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(c, 0) == 1
        && EVP_CipherUpdate(c, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1
        && EVP_CipherFinal_ex(c, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok || n1 + n2 != static_cast<int>(in.size()))
        throw std::runtime_error("OpenSSL AES failed");
    out.resize(in.size());
    return out;
#endif
}

// AES-128-CBC over whole blocks, zero IV, no padding.
inline Bytes48 cbc128(const Key &key, const Bytes48 &in, bool encrypt)
{
    const std::uint8_t iv[16] = {};
    const Bytes out = aes(Mode::cbc, key, iv, in, encrypt);
    Bytes48 b;
    std::copy(out.begin(), out.end(), b.begin());
    return b;
}

// Opens a code text: the plain 48-byte record it carries under `key`.
inline Bytes48 open_code(const Key &key, std::string_view text)
{
    return cbc128(key, from_hex(text), false);
}

// Seals a plain record independently of the library, as its text form.
inline std::string seal_text(const Key &key, const Bytes48 &plain)
{
    return to_hex(cbc128(key, plain, true));
}

// Parses hex bytes, white space between them ignored ("2b7e1516 28ae...").
inline Bytes hex(std::string_view spaced_hex)
{
    std::string digits;
    for (char c : spaced_hex)
        if (c != ' ' && c != '\n') digits += c;
    if (digits.size() % 2 != 0)
        throw std::runtime_error("hex literal has an odd number of digits");
    Bytes out(digits.size() / 2);
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * n, 2), nullptr, 16));
    return out;
}

// Parses "50 52 53 51 ..." (hex bytes separated by white space) into a record.
inline Bytes48 record(std::string_view spaced_hex)
{
    const Bytes b = hex(spaced_hex);
    if (b.size() != QR_CODE_LEN)
        throw std::runtime_error("record literal is not 48 bytes");
    Bytes48 out;
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// A zeroed plain record with the common header written from the layout:
// "PRSQ", the identifier word little-endian, the type and the length byte.
inline Bytes48 plain_header(std::uint32_t ident, std::uint8_t type, std::uint8_t len)
{
    Bytes48 r{};
    std::memcpy(r.data(), "PRSQ", 4);
    for (int i = 0; i < 4; ++i)
        r[4 + i] = static_cast<std::uint8_t>(ident >> (8 * i));
    r[8] = type;
    r[9] = len;
    return r;
}

inline std::string text_of(const char (&buf)[QR_CODE_HEX_LEN])
{
    return std::string(buf, QR_CODE_HEX_LEN);
}

} // namespace oracle
