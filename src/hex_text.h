// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: the text form of a 48-byte record, 96 characters of
// "0123456789ABCDEF", high nibble first. One plain form that works anywhere
// and an SSE2 form for x86-64 that gives exactly the same characters; the
// tests hold the SSE2 form against the plain one for every byte value.
#pragma once

#include <cstddef>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h> // SSE2: part of the x86-64 baseline, no run-time check
#define TALVEN_HEX_X86 1
#endif

namespace talven::hex {

inline constexpr std::size_t kBytes = 48;

inline void plain(const unsigned char *in, char *out)
{
    constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < kBytes; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
}

#ifdef TALVEN_HEX_X86

// Nibble values -> characters: '0' + n, and 7 more for 10-15 ('A' = '9' + 8).
inline __m128i digits_sse2(__m128i n)
{
    const __m128i over9 = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), _mm_and_si128(over9, _mm_set1_epi8(7)));
}

// 16 bytes at a time: split into high and low nibbles, interleave them in
// text order (high, low, high, low, ...) and turn each into its character.
inline void sse2(const unsigned char *in, char *out)
{
    const __m128i low4 = _mm_set1_epi8(0x0F);
    for (std::size_t i = 0; i < kBytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
        const __m128i lo = _mm_and_si128(v, low4);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), digits_sse2(_mm_unpacklo_epi8(hi, lo)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 16),
                         digits_sse2(_mm_unpackhi_epi8(hi, lo)));
    }
}

#endif // TALVEN_HEX_X86

// The form this build uses. Reads the 48 bytes at `in`, writes exactly
// out[0..95].
inline void write(const unsigned char *in, char *out)
{
#ifdef TALVEN_HEX_X86
    sse2(in, out);
#else
    plain(in, out);
#endif
}

} // namespace talven::hex
