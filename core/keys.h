// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Key files: 32 hex digits, read with a bound, reported without key material;
// and the context keyed with such a key.
#pragma once

#include <cstring>
#include <cstdint>
#include <string>

#include "errors.h"
#include "talven.h"
#include "secret.h"

namespace talven_core {

// Reads a key file ("-": standard input, at most 4 KiB). Surrounding white
// space is ignored. A bad file throws UsageError saying what was found; a
// file that group or others may read draws a warning on standard error.
Key read_key_file(const std::string &path, const std::string &option);

// "sha256:" and the first 8 hex digits of the SHA-256 of the 16 key bytes:
// names a key without revealing it.
std::string key_fingerprint(const uint8_t *key);

// Whether this build has a deployment key (qr_default_key is not all zeros).
bool has_default_key();
// Throws the usage error of a build without one.
void require_default_key();

// Writes a new key (16 bytes from the operating system's random source, as 32
// hex digits and a newline) into a new file of mode 0600; never overwrites.
// "-" writes it to standard output.
void write_new_key(const std::string &path);

// Owns a context keyed with `key`; out of memory throws Failure.
class Context {
public:
    explicit Context(const Key &key) : ctx_(qr_new_ctx(key.data()))
    {
        if (ctx_ == nullptr)
            throw Failure{"out of memory"};
    }
    ~Context() { qr_delete_ctx(ctx_); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    const qr_ctx *get() const { return ctx_; }

private:
    qr_ctx *ctx_;
};

} // namespace talven_core
