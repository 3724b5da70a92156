// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support: a start gate that holds threads until all have arrived and then
// releases them together.
#pragma once

#include <condition_variable>
#include <mutex>

// std::latch is not used: the MinGW build of libstdc++ 12 waits on it through a
// condition variable without holding its mutex when it checks, and loses the
// wake-up now and then, which hangs the test.
class StartGate {
public:
    explicit StartGate(int count) : waiting_(count) {}

    void arrive_and_wait()
    {
        std::unique_lock lock(mutex_);
        if (--waiting_ == 0) {
            open_.notify_all();
            return;
        }
        open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};
