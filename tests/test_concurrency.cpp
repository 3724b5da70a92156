// Several threads make codes with ONE shared context at once and get exactly
// the texts that a single thread gets. Built with ThreadSanitizer, this is also
// the race check of the library.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "oracle.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 40;

const oracle::Key kKey = {0x8E, 0x73, 0xB0, 0xF7, 0xDA, 0x0E, 0x64, 0x52,
                          0xC8, 0x10, 0xF3, 0x2B, 0x80, 0x90, 0x79, 0xE5};

// One call that produces text from the shared context. Each call works on
// buffers of its own; only the context is shared.
using Job = std::function<std::string(const qr_ctx *)>;

std::string code_text(int status, const char (&buf)[QR_CODE_HEX_LEN])
{
    return std::to_string(status) + ":" + std::string(buf, sizeof buf);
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

// Runs every job once on one thread, then kThreads threads run all of them
// kRounds times, each from its own starting point, all released at once. Returns
// how many results differed from the single-threaded ones.
int mismatches_under_threads(const qr_ctx *ctx, const std::vector<Job> &jobs)
{
    std::vector<std::string> expected;
    for (const Job &j : jobs)
        expected.push_back(j(ctx));

    std::atomic<int> bad{0};
    std::latch start(kThreads);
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
    ASSERT_NE(ctx, nullptr);
    const auto jobs = code_jobs();
    EXPECT_EQ(mismatches_under_threads(ctx, jobs), 0);
    // And the single-threaded texts are the right ones.
    char buf[QR_CODE_HEX_LEN];
    ASSERT_EQ(qr_GenId4(ctx, 0, buf), QR_OK);
    EXPECT_EQ(oracle::open_code(kKey, std::string_view(buf, sizeof buf))[8], QR_TYPE_ID4);
    qr_delete_ctx(ctx);
}

} // namespace
