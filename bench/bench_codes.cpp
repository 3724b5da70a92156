// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Codes, sealing and the text form, with their references: the AES module's
// CBC call on 48 bytes (plus the same text form) and a code made with
// OpenSSL's EVP interface, as a caller would otherwise write it.
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common.h"

namespace bench {

// Supplies the context and plain record that the benchmark groups share, then registers the
// references for sealing and text conversion and the library calls measured against them. Both
// shared objects are built on first use and only read afterwards, so calls from several benchmark
// threads can use them. Generators go through bench::add_generator, which names its references by
// string, so a reference renamed here must be renamed there too.
qr_ctx *ctx()
{
    // Initialisation of a function-local static runs once, even when two threads arrive together.
    // The abort on failure means callers never see null, and the context is kept until the process
    // ends.
    static qr_ctx *const c = [] {
        qr_ctx *made = qr_new_ctx(kKey);
        if (made == nullptr)
            std::abort();
        return made;
    }();
    return c;
}

const qr_code &plain_record()
{
    static const qr_code rec = [] {
        // The braces zero the fields not set below, so every reference seals the same input.
        qr_code r{};
        std::memcpy(r.magic, QR_MAGIC, 4);
        r.ident = 7;
        r.type = QR_TYPE_ID4;
        return r;
    }();
    return rec;
}

} // namespace bench

namespace {

using bench::ctx;
using bench::plain_record;

// The text form as one table lookup per nibble.
void text_per_nibble(const unsigned char *in, char *out)
{
    // Byte 0x9F gives '9' (0x9F >> 4 = 9) and then 'F' (0x9F & 15 = 15). The output is two
    // characters per byte, with no terminator.
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < QR_CODE_LEN; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
}

int mbedtls_cbc48(const qr_code &plain, unsigned char sealed[QR_CODE_LEN])
{
    // A fresh zero vector per call is needed because the CBC call leaves the last cipher block in
    // it; reusing it would chain one record to the next.
    unsigned char iv[16] = {};
    return mbedtls_aes_crypt_cbc(bench::module_view(ctx()), MBEDTLS_AES_ENCRYPT, QR_CODE_LEN, iv,
                                 reinterpret_cast<const unsigned char *>(&plain), sealed);
}

// One code through EVP, the cipher context made once and reused.
struct EvpCode {
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();

    EvpCode()
    {
        const unsigned char iv[16] = {};
        // Padding is turned off after the cipher is set up. With it on, 48 bytes of input would
        // grow to 64 and overrun the 48-byte output in make().
        if (evp == nullptr || EVP_EncryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, bench::kKey, iv) != 1
            || EVP_CIPHER_CTX_set_padding(evp, 0) != 1)
            std::abort();
    }
    ~EvpCode() { EVP_CIPHER_CTX_free(evp); }

    int make(std::uint32_t id, char *text)
    {
        qr_code rec{};
        std::memcpy(rec.magic, QR_MAGIC, 4);
        rec.ident = id;
        rec.type = QR_TYPE_ID4;
        const unsigned char iv[16] = {};
        unsigned char sealed[QR_CODE_LEN];
        int n1 = 0, n2 = 0;
        // Null cipher and key keep the key schedule from the constructor, so only the vector is
        // reset for each code. As 48 is a whole number of 16-byte blocks, the update writes
        // everything (n1 = 48) and the final call adds nothing. On failure text is left untouched.
        if (EVP_EncryptInit_ex(evp, nullptr, nullptr, nullptr, iv) != 1
            || EVP_EncryptUpdate(evp, sealed, &n1, reinterpret_cast<const unsigned char *>(&rec),
                                 QR_CODE_LEN) != 1
            || EVP_EncryptFinal_ex(evp, sealed + n1, &n2) != 1)
            return QR_ERR_CRYPT;
        qr_code_to_hex(reinterpret_cast<const qr_code *>(sealed), text);
        return QR_OK;
    }
};

void register_references()
{
    suite::add("ref/mbedtls_cbc48", [](benchmark::State &state) {
        unsigned char sealed[QR_CODE_LEN];
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(mbedtls_cbc48(plain_record(), sealed));
            benchmark::DoNotOptimize(sealed);
            benchmark::ClobberMemory();
        });
    });
    suite::add("ref/mbedtls_cbc48+text", [](benchmark::State &state) {
        unsigned char sealed[QR_CODE_LEN];
        char text[QR_CODE_HEX_LEN];
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(mbedtls_cbc48(plain_record(), sealed));
            qr_code_to_hex(reinterpret_cast<const qr_code *>(sealed), text);
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });
    suite::add("ref/openssl_evp_code", [](benchmark::State &state) {
        // Made outside the timed body, so allocating the cipher context and expanding the key do
        // not count towards a code.
        EvpCode evp;
        char text[QR_CODE_HEX_LEN];
        std::uint32_t id = 0;
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(evp.make(id++, text));
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });
    suite::add("ref/text_per_nibble", [](benchmark::State &state) {
        char text[QR_CODE_HEX_LEN];
        suite::timed(state, [&] {
            text_per_nibble(reinterpret_cast<const unsigned char *>(&plain_record()), text);
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });
}

} // namespace

void suite::register_codes()
{
    register_references();

    bench::add_generator("qr_GenId4", [](char *text, std::uint32_t n) { return qr_GenId4(ctx(), n, text); });
    bench::add_generator("qr_GenId7", [](char *text, std::uint32_t n) {
        // The counter is added to a 7-byte base: n = 5 gives 0x00112233000005, and even the
        // largest 32-bit n stays within 7 bytes.
        return qr_GenId7(ctx(), 0x00112233000000ull + n, text);
    });
    bench::add_generator("qr_GenLightConf", [](char *text, std::uint32_t n) {
        // The arguments run through 100 to 500 and 0 to 2, so both casts are lossless: n = 400
        // gives 500, and n = 401 starts again at 100.
        return qr_GenLightConf(ctx(), 3, static_cast<std::uint16_t>(100 + n % 401), static_cast<std::uint8_t>(n % 3),
                               text);
    });
    bench::add_generator("qr_GenSetAesKey", [](char *text, std::uint32_t) {
        static const std::uint8_t key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                             0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        return qr_GenSetAesKey(ctx(), key, text);
    });
    bench::add_generator("qr_GenSetDefaultAesKey", [](char *text, std::uint32_t) {
        return qr_GenSetDefaultAesKey(ctx(), text);
    });

    suite::add("qr_code_encypt", [](benchmark::State &state) {
        qr_code sealed;
        suite::timed(state, [&] {
            // The output goes to a separate record because the input is shared and must stay plain
            // for the other benchmarks.
            benchmark::DoNotOptimize(qr_code_encypt(ctx(), &plain_record(), &sealed));
            benchmark::DoNotOptimize(sealed);
            benchmark::ClobberMemory();
        });
    });
    suite::compare("qr_code_encypt", "ref/mbedtls_cbc48");

    suite::add("qr_code_to_hex", [](benchmark::State &state) {
        char text[QR_CODE_HEX_LEN];
        suite::timed(state, [&] {
            qr_code_to_hex(&plain_record(), text);
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });
    suite::compare("qr_code_to_hex", "ref/text_per_nibble");

    // One allocation per context, released again.
    suite::add("qr_new_ctx+qr_delete_ctx", [](benchmark::State &state) {
        suite::timed(state, [&] {
            qr_ctx *c = qr_new_ctx(bench::kKey);
            benchmark::DoNotOptimize(c);
            qr_delete_ctx(c);
        });
    });
    // A benchmark without an expectation is held to zero allocations. Here 1000 iterations must
    // count 1000; being off by even one makes the program exit with 1.
    suite::expect_allocs("qr_new_ctx+qr_delete_ctx", 1);

    // Codes per second with two threads sharing one context, against one thread.
    suite::add("throughput/qr_GenId4", [](benchmark::State &state) {
        char text[QR_CODE_HEX_LEN];
        // Each thread has its own text and identifier range: thread 0 starts at 0 and thread 1 at
        // 1 << 24 = 16777216, while the context is shared.
        std::uint32_t id = static_cast<std::uint32_t>(state.thread_index()) << 24;
        for (auto _ : state) {
            benchmark::DoNotOptimize(qr_GenId4(ctx(), id++, text));
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        }
        // This yields the items_per_second figure that the scaling check divides; without it the
        // row would be skipped.
        state.SetItemsProcessed(state.iterations());
    })->Threads(1)->Threads(2)->UseRealTime();
    // The names carry the suffixes that UseRealTime and Threads add to the run name. Two threads
    // making 10.2 million codes per second against 6.0 million for one give 1.70, which meets the
    // target.
    suite::scale("throughput/qr_GenId4/real_time/threads:2", "throughput/qr_GenId4/real_time/threads:1", 1.6);
}
