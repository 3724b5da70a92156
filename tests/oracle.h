// Test support: an independent AES to open sealed codes, and small helpers for
// keys, records and texts. The AES is OpenSSL's libcrypto; the Windows test
// build has no OpenSSL and uses the textbook AES of aes_textbook.h instead.
#pragma once

#if defined(_WIN32)
#  include "aes_textbook.h"
#else
#  include <openssl/evp.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "talven.h"

namespace oracle {

using Key = std::array<std::uint8_t, 16>;
using Bytes48 = std::array<std::uint8_t, QR_CODE_LEN>;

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

// AES-CBC over n bytes (whole blocks), no padding, with a key of 16, 24 or 32
// bytes; the IV is not updated. Throws on any failure.
inline void cbc(const std::uint8_t *key, std::size_t key_len, const std::uint8_t (&iv)[16],
                const std::uint8_t *in, std::size_t n, std::uint8_t *out, bool encrypt)
{
#if defined(_WIN32)
    textbook_aes::cbc(textbook_aes::Cipher(key, key_len), iv, in, n, out, encrypt);
#else
    const EVP_CIPHER *type = key_len == 16 ? EVP_aes_128_cbc()
        : key_len == 24                    ? EVP_aes_192_cbc()
        : key_len == 32                    ? EVP_aes_256_cbc()
                                           : nullptr;
    if (type == nullptr)
        throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = c != nullptr
        && EVP_CipherInit_ex(c, type, nullptr, key, iv, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(c, 0) == 1
        && EVP_CipherUpdate(c, out, &n1, in, static_cast<int>(n)) == 1
        && EVP_CipherFinal_ex(c, out + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok || n1 + n2 != static_cast<int>(n))
        throw std::runtime_error("OpenSSL AES-CBC failed");
#endif
}

// AES-128-CBC over the 48 bytes of a record, zero IV, no padding.
inline Bytes48 cbc128(const Key &key, const Bytes48 &in, bool encrypt)
{
    const std::uint8_t iv[16] = {};
    Bytes48 out{};
    cbc(key.data(), key.size(), iv, in.data(), in.size(), out.data(), encrypt);
    return out;
}

// Opens a code text: the plain 48-byte record it carries under `key`.
inline Bytes48 open_code(const Key &key, std::string_view text)
{
    return cbc128(key, from_hex(text), false);
}

// Seals a plain record independently of the library, as its text form.
inline std::string seal_text(const Key &key, const Bytes48 &plain)
{
    static const char digits[] = "0123456789ABCDEF";
    const Bytes48 sealed = cbc128(key, plain, true);
    std::string s;
    for (std::uint8_t b : sealed) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Parses "50 52 53 51 ..." (hex bytes separated by white space) into a record.
inline Bytes48 record(std::string_view spaced_hex)
{
    Bytes48 out{};
    std::size_t n = 0;
    std::string digits;
    for (char c : spaced_hex)
        if (c != ' ' && c != '\n') digits += c;
    if (digits.size() != 2 * out.size())
        throw std::runtime_error("record literal is not 48 bytes");
    for (; n < out.size(); ++n)
        out[n] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * n, 2), nullptr, 16));
    return out;
}

inline Key default_key()
{
    Key k;
    std::memcpy(k.data(), qr_default_key, k.size());
    return k;
}

inline std::string text_of(const char (&buf)[QR_CODE_HEX_LEN])
{
    return std::string(buf, QR_CODE_HEX_LEN);
}

} // namespace oracle
