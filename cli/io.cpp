// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "common.h"

namespace talven_cli {

namespace {

// Moves bytes between descriptors and memory so that a lost write surfaces as an exception. Output
// gathers in a Sink buffer until it is full or flushed, then write_all pushes it to the
// descriptor. OutputFile chooses that descriptor: the shared standard output Sink, an existing
// device, pipe or link, or a temporary file that commit() renames over the target. Results must be
// committed before finish_standard_output closes descriptor 1. read_all is the input side and
// stops as soon as its limit is passed.
std::string error_text(int err) { return std::strerror(err); }

// "out/a.svg" gives "out", "/a.svg" gives "/" and "a.svg" gives ".". The temporary file goes here
// because rename cannot cross file systems.
std::string directory_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void guard_standard_streams()
{
    // Reading side for 1 and 2 (writes fail with EBADF), writing side for 0
    // (reads fail).
    const int flags[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails with EBADF just when the descriptor is closed, so open ones are left as
        // they are.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", flags[fd]);
        // open returns the lowest free number, normally fd itself since the loop counts upward;
        // dup2 covers the other case.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

Sink::Sink(int fd, std::string name) : fd_(fd), name_(std::move(name)), buffer_(1 << 20) {}

void Sink::write_all(const char *data, size_t size)
{
    // write may accept fewer bytes than asked, so the loop advances by what was taken; an
    // interrupted call is repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Failure{"cannot write " + name_ + ": " + error_text(errno)};
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void Sink::flush()
{
    const size_t n = used_;
    // Reset before writing, so that after a failure the same bytes are not sent a second time.
    used_ = 0;
    write_all(buffer_.data(), n);
}

// Reached when the data does not fit in the rest of the buffer. Flushing first keeps the bytes in
// order. With 1,000,000 bytes held in the 1,048,576-byte buffer, a write of 100,000 flushes the
// old bytes and buffers the new ones; a write of 1,048,576 or more skips the buffer.
void Sink::write_slow(const char *data, size_t size)
{
    flush();
    if (size >= buffer_.size()) {
        write_all(data, size);
        return;
    }
    std::memcpy(buffer_.data(), data, size);
    used_ = size;
}

Sink &standard_output()
{
    static Sink out(STDOUT_FILENO, "standard output");
    return out;
}

void finish_standard_output()
{
    std::cout.flush();
    const bool cout_failed = !std::cout;
    standard_output().flush();
    // The stream error flag is sticky, so an earlier lost write counts even when this last flush
    // succeeds. errno may then be zero, and EIO stands in for it.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || cout_failed)
        throw Failure{"cannot write standard output: " + error_text(errno ? errno : EIO)};
    // A file system may report a failed write only when the file is closed.
    if (close(STDOUT_FILENO) != 0 && errno != EINTR)
        throw Failure{"cannot write standard output: " + error_text(errno)};
}

OutputFile::OutputFile(const std::string &path, const std::string &option) : path_(path), option_(option)
{
    if (path == "-") {
        sink_ = &standard_output();
        return;
    }
    if (path.empty())
        throw UsageError{option + ": expected a file name or '-', got ''"};
    struct stat st;
    // lstat does not follow links, so a link counts as non-regular and is written through rather
    // than replaced by the rename.
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw UsageError{option + ": '" + path + "' is a directory"};
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a link: written where it is.
        fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0)
            throw Failure{option + ": cannot open '" + path + "': " + error_text(errno)};
    } else {
        // For "out/a.svg" the template is "out/.a.svg.XXXXXX"; mkostemp fills in the X's in place,
        // so temp_ then holds the real name.
        temp_ = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
        fd_ = mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            temp_.clear();
            throw Failure{option + ": cannot create a file in '" + directory_of(path) + "': " + error_text(err)};
        }
        // mkostemp makes the file private; give it the mode a new file gets.
        const mode_t mask = umask(0);
        // The mask can only be read by setting it, so this call puts the old one back.
        umask(mask);
        // A replaced file keeps its permission bits. A new one with mask 022 gets 0666 & ~022 =
        // 0644.
        fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    }
    own_sink_ = std::make_unique<Sink>(fd_, "'" + path + "'");
    sink_ = own_sink_.get();
}

// Has to choose as the constructor does. A failed lstat counts as a new file, and a directory
// gives false.
bool OutputFile::goes_through_temporary(const std::string &path)
{
    if (path == "-" || path.empty())
        return false;
    struct stat st;
    return lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

void OutputFile::commit()
{
    // Standard output has no descriptor of its own here: it is flushed and stays open for
    // finish_standard_output.
    if (fd_ < 0) {
        sink_->flush();
        committed_ = true;
        return;
    }
    sink_->flush();
    const int fd = fd_;
    // Given up before close, so that the destructor does not close the same number again if this
    // throws.
    fd_ = -1;
    if (close(fd) != 0)
        throw Failure{"cannot write '" + path_ + "': " + error_text(errno)};
    // The rename comes after a successful flush and close, so the target is replaced by complete
    // data only. temp_ is cleared once the rename worked; until then the destructor still removes
    // the file.
    if (!temp_.empty()) {
        if (rename(temp_.c_str(), path_.c_str()) != 0)
            throw Failure{option_ + ": cannot create '" + path_ + "': " + error_text(errno)};
        temp_.clear();
    }
    committed_ = true;
}

// Without a commit the temporary file is removed, and bytes still in the buffer are dropped, since
// a Sink does not flush on destruction.
OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        close(fd_);
    if (!temp_.empty())
        unlink(temp_.c_str());
}

std::string read_all(const std::string &path, const std::string &option, size_t limit)
{
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw UsageError{option + ": cannot open '" + path + "': " + error_text(errno)};
    const std::string shown_path = standard_input ? "standard input" : "'" + path + "'";
    std::string data;
    struct stat st;
    // The size is just a hint to avoid regrowth; the loop reads to the end of input whatever fstat
    // reported.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        (limit == 0 || static_cast<size_t>(st.st_size) <= limit))
        data.reserve(static_cast<size_t>(st.st_size) + 1);
    char block[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            if (!standard_input)
                close(fd);
            throw UsageError{option + ": cannot read " + shown_path + ": " + error_text(err)};
        }
        if (n == 0)
            break;
        data.append(block, static_cast<size_t>(n));
        // Checked after each block, so at most one block of 65,536 bytes is held beyond the limit.
        // With a limit of 4096, a file of 4096 bytes passes and one of 4097 is refused.
        if (limit != 0 && data.size() > limit) {
            if (!standard_input)
                close(fd);
            throw UsageError{option + ": " + shown_path + " holds more than " + std::to_string(limit) + " bytes"};
        }
    }
    if (!standard_input)
        close(fd);
    return data;
}

} // namespace talven_cli
