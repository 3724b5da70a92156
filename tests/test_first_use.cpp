// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The first contexts of a process, made by several threads at the same instant.
// The AES module sets itself up during the first key schedule of the process;
// nothing else in this program makes a key schedule before the threads start.
// Built with ThreadSanitizer (over an instrumented AES module) this shows any
// race in that set-up; in any build, every context must come out right.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "oracle.h"
#include "start_gate.h"

namespace {

constexpr int kThreads = 8;

oracle::Key key_of(int t)
{
    oracle::Key k = oracle::kRampKey;
    k[0] = static_cast<std::uint8_t>(t);
    return k;
}

TEST(FirstUse, ThreadsMakingTheFirstContextsAtOnceGetRightSchedules)
{
    const oracle::Key default_key = oracle::default_key();
    const oracle::Bytes block = oracle::hex("00112233445566778899aabbccddeeff");
    const oracle::Bytes key256 = oracle::hex("603deb1015ca71be2b73aef0857d7781"
                                             "1f352c073b6108d72d9810a30914dff4");
    struct Outcome {
        std::string code;          // an identifier code under the first context's key
        oracle::Bytes decrypted;   // `block` through ECB under a 256-bit decryption schedule
        int rc = -1;
    };
    std::vector<Outcome> outcomes(kThreads);
    StartGate start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const oracle::Key key = key_of(t);
            start.arrive_and_wait();
            // Even threads make their first context from a key, odd ones from the default key.
            qr_ctx *ctx = t % 2 == 0 ? qr_new_ctx(key.data()) : qr_new_default_ctx();
            if (ctx == nullptr)
                return;
            Outcome &o = outcomes[static_cast<std::size_t>(t)];
            char text[QR_CODE_HEX_LEN];
            o.rc = qr_GenId4(ctx, static_cast<uint32_t>(t), text);
            o.code = oracle::text_of(text);
            o.decrypted.resize(16);
            o.rc |= aes_setkey_dec(ctx, key256.data(), 256);
            o.rc |= aes_crypt_ecb(ctx, QR_AES_DECRYPT, block.data(), o.decrypted.data());
            qr_delete_ctx(ctx);
        });
    }
    for (auto &th : threads)
        th.join();

    const oracle::Bytes expected_plain = oracle::aes(oracle::Mode::ecb, key256, {}, block, false);
    for (int t = 0; t < kThreads; ++t) {
        const Outcome &o = outcomes[static_cast<std::size_t>(t)];
        ASSERT_EQ(o.rc, 0) << "thread " << t;
        const oracle::Key sealing = t % 2 == 0 ? key_of(t) : default_key;
        oracle::Bytes48 plain{'P', 'R', 'S', 'Q', static_cast<std::uint8_t>(t), 0, 0, 0, QR_TYPE_ID4};
        EXPECT_EQ(o.code, oracle::seal_text(sealing, plain)) << "thread " << t;
        EXPECT_EQ(o.decrypted, expected_plain) << "thread " << t;
    }
}

} // namespace
