// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Several threads make codes and run the block cipher's crypt calls with ONE
// shared context at once and get exactly the results that a single thread gets. Built with ThreadSanitizer, this is also
// the race check of the library.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "access_records.h"
#include "oracle.h"
#include "start_gate.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 40;

constexpr const oracle::Key &kKey = oracle::kSampleKey;

// One call that produces text from the shared context. Each call works on
// buffers of its own; only the context is shared.
using Job = std::function<std::string(const qr_ctx *)>;

// A status and the text; a call that refuses leaves the text as it found it.
std::string code_text(int status, const char (&buf)[QR_CODE_HEX_LEN])
{
    return std::to_string(status) + ":" + (status == QR_OK ? std::string(buf, sizeof buf) : "");
}

std::vector<Job> code_jobs()
{
    std::vector<Job> jobs;
    for (uint32_t i = 0; i < 8; ++i) {
        jobs.push_back([i](const qr_ctx *c) {
            char buf[QR_CODE_HEX_LEN];
            return code_text(qr_GenId4(c, 0x01000193u * i, buf), buf);
        });
        jobs.push_back([i](const qr_ctx *c) {
            char buf[QR_CODE_HEX_LEN];
            return code_text(qr_GenId7(c, 0x0100000001B3ull * (i + 1), buf), buf);
        });
        jobs.push_back([i](const qr_ctx *c) {
            char buf[QR_CODE_HEX_LEN];
            // Refused arguments too: level 3 is outside the accepted set.
            return code_text(qr_GenLightConf(c, static_cast<uint8_t>(1 + i % 3),
                                             static_cast<uint16_t>(60 * i + 80), static_cast<uint8_t>(i % 4), buf),
                             buf);
        });
        jobs.push_back([i](const qr_ctx *c) {
            uint8_t key[16];
            for (int b = 0; b < 16; ++b)
                key[b] = static_cast<uint8_t>(i * 16 + b);
            char buf[QR_CODE_HEX_LEN];
            return code_text(i % 2 ? qr_GenSetAesKey(c, key, buf) : qr_GenSetDefaultAesKey(c, buf), buf);
        });
        jobs.push_back([i](const qr_ctx *c) {
            qr_useracc user = acc::worked_example(); // the conversion writes into it: one per call
            user.value1 = static_cast<uint16_t>(i);
            if (i == 5)
                acc::put_field(user, 2, "8h");
            char buf[QR_CODE_HEX_LEN];
            return code_text(qr_GenAccess(c, 1000 + i, &user, buf), buf);
        });
        jobs.push_back([i](const qr_ctx *c) {
            qr_code rec{};
            for (int b = 0; b < QR_CODE_LEN; ++b)
                reinterpret_cast<uint8_t *>(&rec)[b] = static_cast<uint8_t>(i * 31 + b);
            char buf[QR_CODE_HEX_LEN];
            const int status = qr_code_encypt(c, &rec, &rec); // in place, own record
            qr_code_to_hex(&rec, buf);
            return code_text(status, buf);
        });
    }
    return jobs;
}

using support::to_hex;

// The block cipher's crypt calls: encryption and CFB128 on the shared context
// (an AES-128 encryption schedule), ECB and CBC decryption on a second shared
// context keyed for decryption. Every call has its own data, IV and offset.
std::vector<Job> block_cipher_jobs(const qr_ctx *dec)
{
    std::vector<Job> jobs;
    for (int i = 0; i < 6; ++i) {
        const auto seed = static_cast<uint8_t>(17 * i + 1);
        auto data = [seed](uint8_t (&buf)[64]) {
            for (int b = 0; b < 64; ++b)
                buf[b] = static_cast<uint8_t>(seed * (b + 3));
        };
        for (const int mode : {1, 0}) {
            jobs.push_back([=](const qr_ctx *enc) {
                uint8_t buf[64], iv[16];
                data(buf);
                std::memset(iv, seed, sizeof iv);
                const int r1 = aes_crypt_cbc(mode ? enc : dec, mode, 32, iv, buf, buf);
                const int r2 = aes_crypt_cbc(mode ? enc : dec, mode, 32, iv, buf + 32, buf + 32);
                uint8_t block[16];
                const int r3 = aes_crypt_ecb(mode ? enc : dec, mode, buf, block);
                return std::to_string(r1 + r2 + r3) + to_hex(buf, 64) + to_hex(iv, 16) + to_hex(block, 16);
            });
            jobs.push_back([=](const qr_ctx *enc) {
                uint8_t buf[64], out[64], iv[16];
                data(buf);
                std::memset(iv, seed ^ 0xFF, sizeof iv);
                int offset = i % 16;
                const int r1 = aes_crypt_cfb128(enc, mode, 5, &offset, iv, buf, out);
                const int r2 = aes_crypt_cfb128(enc, mode, 59, &offset, iv, buf + 5, out + 5);
                return std::to_string(r1 + r2) + ":" + std::to_string(offset) + to_hex(out, 64) + to_hex(iv, 16);
            });
        }
    }
    return jobs;
}

// Runs every job once on one thread, then kThreads threads run all of them
// kRounds times, each from its own starting point, all released at once. Returns
// how many results differed from the single-threaded ones.
int mismatches_under_threads(const qr_ctx *ctx, const std::vector<Job> &jobs)
{
    std::vector<std::string> expected;
    for (const Job &j : jobs)
        expected.push_back(j(ctx));

    std::atomic<int> bad{0};
    StartGate start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r)
                for (std::size_t k = 0; k < jobs.size(); ++k) {
                    const std::size_t j =
                        (k + static_cast<std::size_t>(t) * jobs.size() / kThreads + static_cast<std::size_t>(r)) % jobs.size();
                    if (jobs[j](ctx) != expected[j])
                        ++bad;
                }
        });
    }
    for (auto &th : threads)
        th.join();
    return bad.load();
}

TEST(Concurrency, ThreadsSharingOneContextGetTheSingleThreadedTexts)
{
    qr_ctx *ctx = qr_new_ctx(kKey.data());
    qr_ctx *dec = qr_new_ctx(kKey.data());
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(aes_setkey_dec(dec, kKey.data(), 128), 0);
    auto jobs = code_jobs();
    const auto cipher_jobs = block_cipher_jobs(dec);
    jobs.insert(jobs.end(), cipher_jobs.begin(), cipher_jobs.end());
    EXPECT_EQ(mismatches_under_threads(ctx, jobs), 0);
    // And the single-threaded texts are the right ones.
    char buf[QR_CODE_HEX_LEN];
    ASSERT_EQ(qr_GenId4(ctx, 0, buf), QR_OK);
    EXPECT_EQ(oracle::open_code(kKey, std::string_view(buf, sizeof buf))[8], QR_TYPE_ID4);
    qr_delete_ctx(ctx);
    qr_delete_ctx(dec);
}

} // namespace
