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

#include <mbedtls/sha256.h>

#include "checks.h"
#include "common.h"
#include "io.h"
#include "platform.h"
#include "wipe.h"

namespace talven_cli {

namespace {

// Reads, creates and fingerprints 16-byte keys. A key file is read up to this limit, trimmed of
// blanks at both ends and parsed. A new key goes the other way: random bytes become 32 hex digits
// and a newline, written to standard output or to a file that must not exist yet. The default key
// is compiled in, and require_default_key guards its use.
constexpr size_t kKeyFileLimit = 4096;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// Reads exactly 16 bytes at `key`. The first 4 digest bytes become 8 hex digits after the prefix:
// a byte 0x3f adds '3' (0x3f >> 4) and 'f' (0x3f & 15).
std::string key_fingerprint(const uint8_t *key)
{
    unsigned char digest[32];
    mbedtls_sha256_ret(key, 16, digest, 0);
    static const char kHex[] = "0123456789abcdef";
    std::string s = "sha256:";
    for (size_t i = 0; i < 4; ++i) {
        s += kHex[digest[i] >> 4];
        s += kHex[digest[i] & 15];
    }
    wipe(digest);
    return s;
}

bool has_default_key()
{
    uint8_t any = 0;
    for (size_t i = 0; i < 16; ++i)
        any |= qr_default_key[i];
    return any != 0;
}

// Call before copying qr_default_key into a key that will be used.
void require_default_key()
{
    if (!has_default_key())
        throw UsageError{"this library was built without a deployment key: give --key-file, or build with "
                         "-DTALVEN_DEFAULT_KEY_FILE",
                         false};
}

Key read_key_file(const std::string &path, const std::string &option)
{
    platform::Entry file;
    SecretString text(read_all(path, option, kKeyFileLimit, &file));
    remember_key_file(file);
    // This only warns; the key is still read and used.
    if (path != "-" && file.regular && file.shared_read)
        std::fprintf(stderr, "talven: warning: key file '%s' is readable by group or others (chmod 600 it)\n",
                     path.c_str());
    const std::string &t = text.str();
    size_t begin = 0, end = t.size();
    // Drops the newline that write_new_key adds, among others. The second loop stops at `begin`,
    // so text of blanks alone becomes an empty range for the parser. Blanks between digits are
    // left in.
    while (begin < end && blank(t[begin]))
        ++begin;
    while (end > begin && blank(t[end - 1]))
        --end;
    Key key;
    std::string reason;
    if (!parse_key_text(std::string_view(t).substr(begin, end - begin), key.bytes(), reason))
        throw UsageError{option + ": '" + path + "': " + reason};
    return key;
}

void write_new_key(const std::string &path)
{
    Key key;
    for (size_t got = 0; got < key.size();) {
        // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on until
        // all of the key is filled.
        const ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure{std::string("cannot read the random source: ") + std::strerror(errno)};
        got += static_cast<size_t>(n);
    }
    // The destructor wipes the hex text on each way out, exceptions included.
    struct Text {
        char bytes[33];
        ~Text() { wipe(bytes); }
    } text;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) {
        // Byte i fills places 2i and 2i+1: 0xa7 as the first byte gives 'a' and '7'.
        text.bytes[2 * i] = kHex[key.data()[i] >> 4];
        text.bytes[2 * i + 1] = kHex[key.data()[i] & 15];
    }
    // The newline takes the last of the 33 bytes and there is no terminator, so the text is
    // written by size, not as a C string.
    text.bytes[32] = '\n';

    if (path == "-") {
        standard_output().write(text.bytes, sizeof text.bytes);
        standard_output().flush_and_wipe();
        return;
    }
    // An early check for a clear message; the file can still appear before the commit, which is
    // handled below.
    if (platform::look(path).exists)
        throw UsageError{"'" + path + "' exists; keygen never overwrites a file"};
    const auto slash = path.rfind('/');
    const std::string dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    platform::Directory dir(dir_path, "FILE");
    platform::TempFile file(dir, name, "FILE");
    {
        // The text has to reach the temporary file before commit gives it its final name; the
        // block also ends the Sink before that.
        Sink out(file.fd(), "'" + path + "'");
        out.write(text.bytes, sizeof text.bytes);
        out.flush_and_wipe();
    }
    try {
        file.commit(0600, false);
    } catch (const Failure &) {
        // If the target exists now, the failure is reported as a usage error, which main turns
        // into exit status 2 rather than 1. Other failures pass through unchanged.
        if (platform::look(path).exists)
            throw UsageError{"'" + path + "' exists; keygen never overwrites a file"};
        throw;
    }
}

} // namespace talven_cli
