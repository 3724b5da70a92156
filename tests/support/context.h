// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support without a test framework: an owning context pointer, the
// default key's save and restore, and a code buffer that shows writes past
// character 96.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "sample_keys.h"
#include "talven.h"

namespace support {

struct CtxDeleter {
    void operator()(qr_ctx *c) const { qr_delete_ctx(c); }
};
using CtxPtr = std::unique_ptr<qr_ctx, CtxDeleter>;

// The 16 bytes that qr_default_key holds now.
inline Key default_key()
{
    Key k;
    std::memcpy(k.data(), qr_default_key, k.size());
    return k;
}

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

// A text buffer of QR_CODE_HEX_LEN characters followed by guard characters,
// all '#' at first: a generator must write characters 0-95 at most.
class CodeBuffer {
public:
    static constexpr std::size_t kGuard = 8;

    CodeBuffer() { std::memset(buf_, '#', sizeof buf_); }

    char *out() { return buf_; }
    std::string text() const { return std::string(buf_, QR_CODE_HEX_LEN); }
    // Nothing was written behind character 96.
    bool tail_intact() const { return std::string(buf_ + QR_CODE_HEX_LEN, kGuard) == std::string(kGuard, '#'); }
    // Nothing was written at all.
    bool untouched() const { return std::string(buf_, sizeof buf_) == std::string(sizeof buf_, '#'); }

private:
    char buf_[QR_CODE_HEX_LEN + kGuard];
};

} // namespace support
