// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mbedtls_compat.h" // SHA-256 under either mbed TLS branch

#include "request.h"
#include "errors.h"
#include "io.h"
#include "platform.h"
#include "secret.h"
#include "text_forms.h"

namespace talven_core {

namespace {

constexpr size_t kKeyFileLimit = 4096;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string key_fingerprint(const uint8_t *key)
{
    SecretArray<unsigned char, 32> digest;
    (void)talven::mbed::sha256(key, 16, digest.data());
    return "sha256:" + hex_text(digest.data(), 4);
}

bool has_default_key()
{
    uint8_t any = 0;
    for (size_t i = 0; i < 16; ++i)
        any |= qr_default_key[i];
    return any != 0;
}

void require_default_key()
{
    if (!has_default_key())
        throw UsageError{"this library was built without a deployment key (packaged builds carry none): give the "
                         "key your devices hold with --key-file FILE ('talven keygen FILE' makes a new one), or "
                         "build from source with -DTALVEN_DEFAULT_KEY_FILE",
                         false};
}

Key read_key_file(const std::string &path, const std::string &option)
{
    platform::Entry file;
    SecretString text(read_all(path, option, kKeyFileLimit, &file));
    remember_key_file(file);
    if (path != "-" && file.regular && file.shared_read)
        std::fprintf(stderr, "talven: warning: key file '%s' is readable by %s\n", path.c_str(),
#ifdef _WIN32
                     "other users (give only its owner access to it)");
#else
                     "group or others (chmod 600 it)");
#endif
    const std::string &t = text.str();
    size_t begin = 0, end = t.size();
    while (begin < end && blank(t[begin]))
        ++begin;
    while (end > begin && blank(t[end - 1]))
        --end;
    Key key;
    std::string reason;
    if (!parse_key_text(std::string_view(t).substr(begin, end - begin), key, reason))
        throw UsageError{option + ": '" + path + "': " + reason};
    return key;
}

void write_new_key(const std::string &path)
{
    Key key;
    platform::random_bytes(key.data(), key.size());
    SecretArray<char, 33> text;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) {
        text[2 * i] = kHex[key[i] >> 4];
        text[2 * i + 1] = kHex[key[i] & 15];
    }
    text[32] = '\n';

    if (path == "-") {
        standard_output().write(text.data(), text.size());
        standard_output().flush();
        return;
    }
    if (platform::look(path).exists)
        throw UsageError{"'" + path + "' exists; keygen never overwrites a file"};
    platform::Directory dir(directory_of(path), "FILE", false, true);
    platform::TempFile file(dir, base_of(path), "FILE");
    {
        Sink out(file.fd(), "'" + path + "'");
        out.write(text.data(), text.size());
        out.flush();
    }
    try {
        file.commit(0600, false);
    } catch (const Failure &) {
        if (platform::look(path).exists)
            throw UsageError{"'" + path + "' exists; keygen never overwrites a file"};
        throw;
    }
}

} // namespace talven_core
