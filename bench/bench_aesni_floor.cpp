// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The floor under every code: the 48-byte CBC encryption written straight
// onto the processor's AES instructions (a key schedule made once, three
// blocks, nothing else), with and without the text form. What the AES
// module's CBC call costs above it is the dependency's per-call work; what a
// generator costs above it is everything between a request and its code.
// x86-64 with AES-NI only; elsewhere nothing is registered.
#include "common.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

#define TALVEN_AESNI __attribute__((target("aes,sse2")))

struct Schedule {
    __m128i round[11];
};

TALVEN_AESNI __m128i expand_step(__m128i key, __m128i assist)
{
    assist = _mm_shuffle_epi32(assist, 0xff);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

// The round constants must be immediates, so the rounds are spelled out.
TALVEN_AESNI Schedule expand(const std::uint8_t key[16])
{
    Schedule s;
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    s.round[0] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x01)), s.round[1] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x02)), s.round[2] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x04)), s.round[3] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x08)), s.round[4] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x10)), s.round[5] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x20)), s.round[6] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x40)), s.round[7] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x80)), s.round[8] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x1b)), s.round[9] = k;
    k = expand_step(k, _mm_aeskeygenassist_si128(k, 0x36)), s.round[10] = k;
    return s;
}

TALVEN_AESNI __attribute__((noinline)) void cbc48(const Schedule &s, const qr_code &plain,
                                                  unsigned char sealed[QR_CODE_LEN])
{
    const auto *in = reinterpret_cast<const unsigned char *>(&plain);
    __m128i chain = _mm_setzero_si128();
    for (int b = 0; b < 3; ++b) {
        __m128i x = _mm_xor_si128(chain, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * b)));
        x = _mm_xor_si128(x, s.round[0]);
        for (int r = 1; r < 10; ++r)
            x = _mm_aesenc_si128(x, s.round[r]);
        chain = _mm_aesenclast_si128(x, s.round[10]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sealed + 16 * b), chain);
    }
}

bool have_aesni()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_AES) != 0;
}

const Schedule &schedule()
{
    static const Schedule s = expand(bench::kKey);
    return s;
}

} // namespace

void suite::register_aesni_floor()
{
    if (!have_aesni())
        return;
    // The floor must encrypt as the module does, or its figures mean nothing.
    unsigned char mine[QR_CODE_LEN], theirs[QR_CODE_LEN], iv[16] = {};
    cbc48(schedule(), bench::plain_record(), mine);
    if (mbedtls_aes_crypt_cbc(bench::module_view(bench::ctx()), MBEDTLS_AES_ENCRYPT, QR_CODE_LEN, iv,
                              reinterpret_cast<const unsigned char *>(&bench::plain_record()), theirs) != 0
        || std::memcmp(mine, theirs, QR_CODE_LEN) != 0)
        std::abort();

    suite::add("floor/aesni_cbc48", [](benchmark::State &state) {
        unsigned char sealed[QR_CODE_LEN];
        suite::timed(state, [&] {
            cbc48(schedule(), bench::plain_record(), sealed);
            benchmark::DoNotOptimize(sealed);
            benchmark::ClobberMemory();
        });
    });
    suite::add("floor/aesni_cbc48+text", [](benchmark::State &state) {
        unsigned char sealed[QR_CODE_LEN];
        char text[QR_CODE_HEX_LEN];
        suite::timed(state, [&] {
            cbc48(schedule(), bench::plain_record(), sealed);
            qr_code_to_hex(reinterpret_cast<const qr_code *>(sealed), text);
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });
    // Shown, with no target: how far the dependency's call and a whole code
    // stand above the instructions themselves.
    suite::compare("ref/mbedtls_cbc48", "floor/aesni_cbc48");
    suite::compare("qr_GenId4", "floor/aesni_cbc48+text");
}

#else
void suite::register_aesni_floor() {}
#endif
