// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "sealer.h"

#include "code.h"

#include "errors.h"
#include "platform.h"

namespace talven_core {

namespace {

// One context, built from the key at construction, serves every later call.
class FileSealer : public Sealer {
public:
    explicit FileSealer(const Key &key) : ctx_(key) {}
    void codes(Request *requests, size_t n, char *texts) override
    {
        for (size_t i = 0; i < n; ++i) {
            // Request i owns the characters from i * QR_CODE_HEX_LEN on, so texts needs room for n
            // codes; at 96 characters each, request 2 starts at 192.
            char(&text)[QR_CODE_HEX_LEN] = *reinterpret_cast<char(*)[QR_CODE_HEX_LEN]>(texts + i * QR_CODE_HEX_LEN);
            const int status = make_code(ctx_.get(), requests[i], text);
            // The first failure ends the batch: codes before it are already in texts, and later
            // requests are not reached.
            if (status != QR_OK)
                throw Failure{status == QR_ERR_CRYPT ? "sealing failed"
                                                     : "the library refused the arguments (status " +
                                                           std::to_string(status) + ")"};
        }
    }

private:
    Context ctx_;
};

} // namespace

std::unique_ptr<Sealer> file_sealer(const Key &key) { return std::make_unique<FileSealer>(key); }

// substr stops at the end of a short text, so that compares unequal instead of throwing. The match
// is case-sensitive.
bool is_token_uri(std::string_view text) { return text.substr(0, 7) == "pkcs11:"; }

void random_key(Key &key) { platform::random_bytes(key.data(), key.size()); }

} // namespace talven_core
