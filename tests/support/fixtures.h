// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support for GoogleTest: a fixture with a context, and one that puts the
// default key back after each test.
#pragma once

#include <gtest/gtest.h>

#include "context.h"

namespace support {

// A context under `key`, made before each test (ctx_) and released after it.
class ContextTest : public ::testing::Test {
protected:
    explicit ContextTest(const Key &key) : key_(key) {}
    void SetUp() override
    {
        ctx_ = qr_new_ctx(key_.data());
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { qr_delete_ctx(ctx_); }

    const Key key_;
    qr_ctx *ctx_ = nullptr;
};

// Restores qr_default_key after a test that overwrites it.
class DefaultKeyTest : public ::testing::Test {
    DefaultKeyRestore restore_;
};

} // namespace support
