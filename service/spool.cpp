// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The spool of a batch's answers: an unnamed file, encrypted under a key that
// lives only in this process for the one request.
#include "internal.h"

#include <cerrno>

#include "mbedtls_compat.h"

#if !defined(MBEDTLS_CIPHER_MODE_CTR)
#  error "the service spools batch answers with AES-CTR (MBEDTLS_CIPHER_MODE_CTR)"
#endif

namespace talven_service {
namespace internal {

namespace {

std::string os_error(int e) { return std::strerror(e); }

} // namespace

struct Spool::Cipher {
    mbedtls_aes_context aes;
    // One keystream for the file: the writer's and the reader's positions in
    // it (CTR: the block counter, the unused keystream bytes of the block).
    struct Position {
        unsigned char counter[16] = {};
        SecretArray<unsigned char, 16> block;
        size_t offset = 0;
    } write, read;

    Cipher() { mbedtls_aes_init(&aes); }
    ~Cipher() { mbedtls_aes_free(&aes); } // zeroes the schedule
    void crypt(Position &at, const unsigned char *in, unsigned char *out, size_t n)
    {
        if (mbedtls_aes_crypt_ctr(&aes, n, &at.offset, at.counter, at.block.data(), in, out) != 0)
            throw Failure{"the spool's cipher failed"};
    }
};

// The file is the platform's unnamed private one (O_TMPFILE, or a fresh name
// unlinked at once) in the temporary directory; `dir` names it in messages.
Spool::Spool(const std::string &dir) : cipher_(std::make_unique<Cipher>())
{
    Key key;
    random_key(key);
    if (mbedtls_aes_setkey_enc(&cipher_->aes, key.data(), 128) != 0)
        throw Failure{"the spool's cipher cannot be keyed"};
    file_ = platform::anonymous_file();
    if (!file_)
        throw Failure{"the spool directory " + shown(dir) + " cannot hold a spool file: " + os_error(errno)};
}

Spool::~Spool() = default;

void Spool::write(std::string_view text)
{
    // A failed write ends the spool at its last whole text: what was
    // written before it is read back, nothing after.
    if (failed_)
        throw Failure{"the batch's answers cannot be spooled: an earlier write failed"};
    unsigned char block[16 * 1024];
    uint64_t done = 0;
    while (done < text.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(text.size() - done, sizeof block));
        cipher_->crypt(cipher_->write, reinterpret_cast<const unsigned char *>(text.data() + done), block, n);
        if (!platform::write_all(file_.fd(), block, n)) {
            const int e = errno;
            failed_ = true;
            throw Failure{"the batch's answers cannot be spooled: " + os_error(e)};
        }
        done += n;
    }
    written_ += done;
}

size_t Spool::read(char *out, size_t max)
{
    // Written once from its start, then read once from its start.
    if (read_ == 0 && !platform::rewind(file_.fd()))
        throw Failure{"the batch's spool cannot be read: " + os_error(errno)};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(max, written_ - read_));
    for (size_t done = 0; done < n;) {
        const long r = platform::read_some(file_.fd(), out + done, n - done);
        if (r <= 0)
            throw Failure{"the batch's spool cannot be read: " + os_error(r < 0 ? errno : EIO)};
        done += static_cast<size_t>(r);
    }
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    cipher_->crypt(cipher_->read, bytes, bytes, n);
    read_ += n;
    return n;
}

} // namespace internal
} // namespace talven_service
