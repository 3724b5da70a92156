// Test support: an independent AES (OpenSSL's libcrypto) to open sealed codes,
// and small helpers for keys, records and texts.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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

// AES-128-CBC over whole blocks, zero IV, no padding.
inline Bytes48 cbc128(const Key &key, const Bytes48 &in, bool encrypt)
{
    const std::uint8_t iv[16] = {};
    Bytes48 out{};
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = c != nullptr
        && EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(c, 0) == 1
        && EVP_CipherUpdate(c, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1
        && EVP_CipherFinal_ex(c, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok || n1 + n2 != static_cast<int>(in.size()))
        throw std::runtime_error("OpenSSL AES-128-CBC failed");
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

struct CtxDeleter {
    void operator()(qr_ctx *c) const { qr_delete_ctx(c); }
};
using CtxPtr = std::unique_ptr<qr_ctx, CtxDeleter>;

// Puts qr_default_key back as it was when this object was made.
class DefaultKeyRestore {
public:
    DefaultKeyRestore() : saved_(default_key()) {}
    ~DefaultKeyRestore() { std::memcpy(qr_default_key, saved_.data(), saved_.size()); }
    DefaultKeyRestore(const DefaultKeyRestore &) = delete;
    DefaultKeyRestore &operator=(const DefaultKeyRestore &) = delete;

private:
    Key saved_;
};

inline std::string text_of(const char (&buf)[QR_CODE_HEX_LEN])
{
    return std::string(buf, QR_CODE_HEX_LEN);
}

} // namespace oracle
