// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The spool of a batch's answers: an unnamed file, encrypted under a key that
// lives only in this process for the one request.
#include "internal.h"

#include <fcntl.h>

#include <cerrno>

#include "mbedtls_compat.h"

#if !defined(MBEDTLS_CIPHER_MODE_CTR)
#  error "the service spools batch answers with AES-CTR (MBEDTLS_CIPHER_MODE_CTR)"
#endif

namespace talven_service {
namespace internal {

namespace {

std::string os_error(int e) { return std::strerror(e); }

// An unnamed file in `dir`, readable and writable by this process alone:
// O_TMPFILE where the file system has it, else a fresh name made with
// O_EXCL (so never a link's target) and unlinked at once.
int unnamed_file(const std::string &dir)
{
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        throw Failure{"the spool directory " + shown(dir) + " cannot be opened: " + os_error(errno)};
    int fd = -1;
#if defined(O_TMPFILE)
    fd = openat(d, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            uint8_t r[12];
            platform::random_bytes(r, sizeof r);
            std::string name = ".talven-batch-";
            for (uint8_t b : r) {
                static const char kHex[] = "0123456789abcdef";
                name += kHex[b >> 4];
                name += kHex[b & 15];
            }
            fd = openat(d, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
            if (fd >= 0 && unlinkat(d, name.c_str(), 0) != 0) {
                const int e = errno;
                close(fd);
                close(d);
                throw Failure{"the spool file cannot be unlinked: " + os_error(e)};
            }
            if (fd < 0 && errno != EEXIST)
                break;
        }
    }
    const int e = errno;
    close(d);
    if (fd < 0)
        throw Failure{"no spool file can be made in " + shown(dir) + ": " + os_error(e)};
    return fd;
}

} // namespace

struct Spool::Cipher {
    mbedtls_aes_context aes;
    // One keystream for the file: the writer's and the reader's positions in
    // it (CTR: the block counter, the unused keystream bytes of the block).
    struct Position {
        unsigned char counter[16] = {};
        unsigned char block[16] = {};
        size_t offset = 0;
    } write, read;

    Cipher() { mbedtls_aes_init(&aes); }
    ~Cipher()
    {
        mbedtls_aes_free(&aes); // zeroes the schedule
        wipe(&write, sizeof write);
        wipe(&read, sizeof read);
    }
    void crypt(Position &at, const unsigned char *in, unsigned char *out, size_t n)
    {
        if (mbedtls_aes_crypt_ctr(&aes, n, &at.offset, at.counter, at.block, in, out) != 0)
            throw Failure{"the spool's cipher failed"};
    }
};

Spool::Spool(const std::string &dir) : cipher_(std::make_unique<Cipher>())
{
    Key key;
    random_key(key);
    if (mbedtls_aes_setkey_enc(&cipher_->aes, key.data(), 128) != 0)
        throw Failure{"the spool's cipher cannot be keyed"};
    fd_ = unnamed_file(dir);
}

Spool::~Spool()
{
    if (fd_ >= 0)
        close(fd_);
}

void Spool::write(std::string_view text)
{
    // A failed write leaves the spool at its last whole text: what was
    // written before it is read back, nothing after.
    const uint64_t start = written_;
    unsigned char block[16 * 1024];
    while (!text.empty()) {
        const size_t n = std::min(text.size(), sizeof block);
        cipher_->crypt(cipher_->write, reinterpret_cast<const unsigned char *>(text.data()), block, n);
        for (size_t done = 0; done < n;) {
            const ssize_t w = pwrite(fd_, block + done, n - done, static_cast<off_t>(written_ + done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const int e = w < 0 ? errno : ENOSPC;
                written_ = start;
                throw Failure{"the batch's answers cannot be spooled: " + os_error(e)};
            }
            done += static_cast<size_t>(w);
        }
        written_ += n;
        text.remove_prefix(n);
    }
}

size_t Spool::read(char *out, size_t max)
{
    const size_t n = static_cast<size_t>(std::min<uint64_t>(max, written_ - read_));
    for (size_t done = 0; done < n;) {
        const ssize_t r = pread(fd_, out + done, n - done, static_cast<off_t>(read_ + done));
        if (r < 0 && errno == EINTR)
            continue;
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
