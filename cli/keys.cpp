// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "keys.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checks.h"
#include "common.h"
#include "io.h"

namespace talven_cli {

namespace {

constexpr size_t kKeyFileLimit = 4096;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void wipe(std::string &s)
{
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
}

} // namespace

Key read_key_file(const std::string &path, const std::string &option)
{
    if (path != "-") {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)))
            std::fprintf(stderr, "talven: warning: key file '%s' is readable by group or others (chmod 600 it)\n",
                         path.c_str());
    }
    std::string text = read_all(path, option, kKeyFileLimit);
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    uint8_t bytes[16];
    std::string reason;
    const bool ok = parse_key_text(std::string_view(text).substr(begin, end - begin), bytes, reason);
    wipe(text);
    if (!ok)
        throw UsageError{option + ": '" + path + "': " + reason};
    Key key;
    std::memcpy(key.data(), bytes, key.size());
    std::memset(bytes, 0, sizeof bytes);
    return key;
}

void write_new_key(const std::string &path)
{
    uint8_t bytes[16];
    for (size_t got = 0; got < sizeof bytes;) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure{std::string("cannot read the random source: ") + std::strerror(errno)};
        got += static_cast<size_t>(n);
    }
    char text[33];
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
    }
    text[32] = '\n';
    std::memset(bytes, 0, sizeof bytes);

    if (path == "-") {
        standard_output().write(text, sizeof text);
        std::memset(text, 0, sizeof text);
        return;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw UsageError{"'" + path + "' exists; keygen never overwrites a file"};
        throw Failure{"cannot create '" + path + "': " + std::strerror(errno)};
    }
    std::string failure;
    try {
        Sink out(fd, "'" + path + "'");
        out.write(text, sizeof text);
        out.flush();
    } catch (const Failure &f) {
        failure = f.message;
    }
    std::memset(text, 0, sizeof text);
    if (failure.empty() && fsync(fd) != 0)
        failure = "cannot write '" + path + "': " + std::strerror(errno);
    if (close(fd) != 0 && failure.empty())
        failure = "cannot write '" + path + "': " + std::strerror(errno);
    if (!failure.empty()) {
        unlink(path.c_str());
        throw Failure{failure};
    }
}

} // namespace talven_cli
