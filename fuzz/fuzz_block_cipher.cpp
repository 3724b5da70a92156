// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The aes_ entry points against OpenSSL's libcrypto over arbitrary keys, key
// sizes, modes, lengths, split points and CFB offsets, with input and output in
// separate buffers or in one. Checked on every input:
//  - a key size other than 128, 192 or 256 is refused with -0x0800 and the
//    context goes on with its former schedule;
//  - ECB, CBC and CFB128 give OpenSSL's bytes, a message split into calls gives
//    the bytes, IV and offset of one call, and mode 0 decrypts while every other
//    value encrypts;
//  - a CBC length that is not whole blocks gives -0x0810, one of 0 or less
//    writes nothing;
//  - no call writes outside its output, IV and offset, nor into its input
//    (guard pages, read-only inputs, untouched bytes behind each piece).
// Input: a little program of key choices and operations, read by fuzz::Input.
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "guard.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum Kind { kEcb, kCbc, kCfb };

const EVP_CIPHER *cipher(Kind kind, int bits)
{
    using Make = const EVP_CIPHER *(*)();
    static constexpr Make table[3][3] = {
        {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
        {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
        {EVP_aes_128_cfb128, EVP_aes_192_cfb128, EVP_aes_256_cfb128}};
    return table[kind][bits / 64 - 2]();
}

// CFB128 written out over OpenSSL's single-block AES, the IV register and the
// offset carried in and out as the entry points carry them: the register holds
// the block's keystream, each byte replaced by its ciphertext byte once used.
// (OpenSSL's own CFB cannot be started at an offset: EVP_CIPHER_CTX_set_num
// fails for any nonzero offset in Debian 12's OpenSSL 3.0.22.)
Bytes openssl_cfb(int bits, const std::uint8_t *key, std::uint8_t *iv, int *num, const Bytes &in, bool encrypt)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    FUZZ_CHECK(c != nullptr);
    FUZZ_CHECK(EVP_EncryptInit_ex(c, cipher(kEcb, bits), nullptr, key, nullptr) == 1);
    FUZZ_CHECK(EVP_CIPHER_CTX_set_padding(c, 0) == 1);
    Bytes out(in.size());
    int n = *num;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (n == 0) {
            std::uint8_t block[16];
            int len = 0;
            FUZZ_CHECK(EVP_EncryptUpdate(c, block, &len, iv, 16) == 1 && len == 16);
            std::memcpy(iv, block, 16);
        }
        const std::uint8_t x = in[i];
        out[i] = static_cast<std::uint8_t>(iv[n] ^ x);
        iv[n] = encrypt ? out[i] : x;
        n = (n + 1) & 15;
    }
    *num = n;
    EVP_CIPHER_CTX_free(c);
    return out;
}

// OpenSSL in one call over the whole message; `iv` and `num` (the CFB offset)
// are carried in and out as the entry points carry them.
Bytes openssl(Kind kind, int bits, const std::uint8_t *key, std::uint8_t *iv, int *num,
              const Bytes &in, bool encrypt)
{
    if (kind == kCfb)
        return openssl_cfb(bits, key, iv, num, in, encrypt);
    Bytes out(in.size() + 16);
    int n = 0;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    FUZZ_CHECK(c != nullptr);
    FUZZ_CHECK(EVP_CipherInit_ex(c, cipher(kind, bits), nullptr, key, kind == kEcb ? nullptr : iv,
                                 encrypt ? 1 : 0) == 1);
    FUZZ_CHECK(EVP_CIPHER_CTX_set_padding(c, 0) == 1);
    if (!in.empty())
        FUZZ_CHECK(EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1);
    FUZZ_CHECK(n == static_cast<int>(in.size()));
    if (kind == kCbc && !in.empty()) // the last ciphertext block chains on
        std::memcpy(iv, (encrypt ? out.data() : in.data()) + in.size() - 16, 16);
    EVP_CIPHER_CTX_free(c);
    out.resize(in.size());
    return out;
}

constexpr std::size_t kMaxLength = 300;

// The buffers of a call, each at the end of its own mapping, made once.
struct Buffers {
    guard::Guarded src{kMaxLength}, out{kMaxLength}, iv{16}, off{sizeof(int)};
};
Buffers &buffers()
{
    static Buffers b;
    return b;
}

int take_mode(fuzz::Input &in)
{
    const auto b = in.take<std::uint8_t>();
    if (b & 0x80)
        return in.take<std::int32_t>();
    static constexpr int encrypting[] = {1, 2, -1, INT_MAX};
    return (b & 1) ? encrypting[(b >> 1) & 3] : 0;
}

// The two contexts of a run, keyed for encryption and for decryption with the
// same key, and that key as OpenSSL sees it.
struct Keys {
    qr_ctx *enc = qr_new_ctx(fuzz::kKey);
    qr_ctx *dec = qr_new_ctx(fuzz::kKey);
    std::uint8_t key[32] = {};
    int bits = 128;
    ~Keys()
    {
        qr_delete_ctx(enc);
        qr_delete_ctx(dec);
    }

    // Keys both contexts with `bits` (any int) and the first bits/8 bytes of `k`.
    void set(int new_bits, const std::uint8_t *k)
    {
        static guard::Guarded kbuf(32);
        kbuf.reset(k, 32);
        kbuf.seal();
        const bool valid = new_bits == 128 || new_bits == 192 || new_bits == 256;
        // Only a key size's own bytes are read: the key ends at the guard page.
        const std::uint8_t *key_at = kbuf.data() + 32 - (valid ? new_bits / 8 : 0);
        const int re = aes_setkey_enc(enc, key_at, new_bits);
        const int rd = aes_setkey_dec(dec, key_at, new_bits);
        if (!valid) {
            FUZZ_CHECK(re == -0x0800 && rd == -0x0800);
            return; // the former schedules stay
        }
        FUZZ_CHECK(re == 0 && rd == 0);
        bits = new_bits;
        std::memcpy(key, key_at, static_cast<std::size_t>(bits / 8));
    }
};

// The pieces [cuts[i], cuts[i+1]) of a message of n bytes: up to three cut
// points from the input, multiples of `unit`.
std::vector<std::size_t> cut_points(fuzz::Input &in, std::size_t n, std::size_t unit)
{
    std::vector<std::size_t> cuts = {0, n};
    const int extra = in.take<std::uint8_t>() % 4;
    for (int i = 0; i < extra; ++i)
        cuts.push_back(n == 0 ? 0 : in.take<std::uint16_t>() % (n / unit + 1) * unit);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

void run_ecb(fuzz::Input &in, const Keys &keys)
{
    const int mode = take_mode(in);
    const bool in_place = in.take<std::uint8_t>() & 1;
    Bytes block(16);
    in.bytes(block.data(), 16);
    guard::Guarded &src = buffers().src, &out = buffers().out;
    src.reset(block.data(), 16);
    src.seal();
    out.reset(16, 0xEE);
    const qr_ctx *ctx = mode == 0 ? keys.dec : keys.enc;
    if (in_place) {
        std::memcpy(out.data(), block.data(), 16);
        FUZZ_CHECK(aes_crypt_ecb(ctx, mode, out.data(), out.data()) == 0);
    } else {
        FUZZ_CHECK(aes_crypt_ecb(ctx, mode, src.data(), out.data()) == 0);
    }
    FUZZ_CHECK(out.front_intact());
    FUZZ_CHECK(out.bytes() == openssl(kEcb, keys.bits, keys.key, nullptr, nullptr, block, mode != 0));
}

// One message through the CBC or CFB128 entry point in pieces, against OpenSSL
// in one call.
void run_stream(Kind kind, fuzz::Input &in, const Keys &keys)
{
    const int mode = take_mode(in);
    const auto in_place_bits = in.take<std::uint8_t>();
    std::uint8_t iv0[16];
    in.bytes(iv0, 16);
    int length, offset0 = 0;
    if (kind == kCbc) {
        const auto sel = in.take<std::uint8_t>();
        length = 16 * (sel & 15);
        if (sel & 0x80) { // any int, kept inside the buffers when it is whole blocks
            length = in.take<std::int32_t>();
            if (length > 0 && length % 16 == 0)
                length %= 272; // whole blocks below kMaxLength
        }
    } else {
        length = in.take<std::uint16_t>() % kMaxLength;
        offset0 = in.take<std::uint8_t>() % 16;
    }
    // A refused or empty call gets empty buffers: any access hits a guard page.
    const bool refused = kind == kCbc && (length & 15) != 0;
    const std::size_t n = length > 0 && !refused ? static_cast<std::size_t>(length) : 0;
    Bytes message(n);
    in.bytes(message.data(), n);

    constexpr std::uint8_t kFill = 0xEE;
    auto &[src, out, iv, off] = buffers();
    src.reset(message.data(), n);
    src.seal();
    out.reset(n, kFill);
    iv.reset(iv0, 16);
    off.reset(&offset0, sizeof offset0);
    const qr_ctx *ctx = (kind == kCbc && mode == 0) ? keys.dec : keys.enc;

    if (refused) {
        FUZZ_CHECK(aes_crypt_cbc(ctx, mode, length, iv.data(), src.data(), out.data()) == -0x0810);
        FUZZ_CHECK(out.bytes() == Bytes(n, kFill) && std::memcmp(iv.data(), iv0, 16) == 0);
        return;
    }
    if (kind == kCbc && length <= 0) {
        FUZZ_CHECK(aes_crypt_cbc(ctx, mode, length, iv.data(), src.data(), out.data()) == 0);
        FUZZ_CHECK(std::memcmp(iv.data(), iv0, 16) == 0);
        return;
    }

    const auto cuts = cut_points(in, n, kind == kCbc ? 16 : 1);
    for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
        const std::size_t at = cuts[p], len = cuts[p + 1] - cuts[p];
        const bool in_place = (in_place_bits >> (p % 8)) & 1;
        const std::uint8_t *from = src.data() + at;
        if (in_place) {
            std::copy_n(src.data() + at, len, out.data() + at);
            from = out.data() + at;
        }
        const int r = kind == kCbc
            ? aes_crypt_cbc(ctx, mode, static_cast<int>(len), iv.data(), from, out.data() + at)
            : aes_crypt_cfb128(ctx, mode, static_cast<int>(len), off.as<int>(), iv.data(), from,
                               out.data() + at);
        FUZZ_CHECK(r == 0);
        for (std::size_t i = at + len; i < n; ++i)
            FUZZ_CHECK(out.data()[i] == kFill);
    }
    FUZZ_CHECK(out.front_intact() && iv.front_intact() && off.front_intact());

    std::uint8_t want_iv[16];
    std::memcpy(want_iv, iv0, 16);
    int want_offset = offset0;
    const Bytes want = openssl(kind, keys.bits, keys.key, want_iv, &want_offset, message, mode != 0);
    FUZZ_CHECK(out.bytes() == want);
    FUZZ_CHECK(std::memcmp(iv.data(), want_iv, 16) == 0);
    if (kind == kCfb)
        FUZZ_CHECK(*off.as<int>() == want_offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    Keys keys;
    std::uint8_t key[32];
    static constexpr int kSizes[] = {128, 192, 256};
    const auto first = in.take<std::uint8_t>();
    in.bytes(key, sizeof key);
    keys.set(kSizes[first % 3], key);

    for (int op = 0; op < 8 && in.left() > 0; ++op) {
        const auto what = in.take<std::uint8_t>();
        switch (what % 4) {
        case 0: run_ecb(in, keys); break;
        case 1: run_stream(kCbc, in, keys); break;
        case 2: run_stream(kCfb, in, keys); break;
        default: { // a new key of any size; a refused one keeps the old schedules
            const auto bits = (what & 0x80) ? in.take<std::int32_t>() : kSizes[(what >> 2) % 3];
            in.bytes(key, sizeof key);
            keys.set(bits, key);
        }
        }
    }
    return 0;
}
