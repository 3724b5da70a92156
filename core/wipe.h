// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's one way to erase key material and decrypted records: every
// key copy, every buffer that held key text, every record goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace talven_core {

// Overwrites `size` bytes at `p` with zeros in a way the compiler keeps.
void wipe(void *p, size_t size);

// A plain object (an array, a struct of bytes) in place.
template <class T> void wipe(T &object)
{
    static_assert(std::is_trivially_copyable_v<T>, "wipe the bytes of plain objects only");
    wipe(&object, sizeof object);
}

// The whole capacity of a string or a byte vector, not just its size.
inline void wipe(std::string &s)
{
    s.resize(s.capacity());
    wipe(s.data(), s.size());
    s.clear();
}
inline void wipe(std::vector<char> &v) { wipe(v.data(), v.size()); }

// A string that wipes itself when it dies: holds key text or a decrypted
// record's rendering.
class SecretString {
public:
    SecretString() = default;
    SecretString(std::string s) : s_(std::move(s)) {}
    SecretString(const SecretString &) = delete;
    SecretString &operator=(const SecretString &) = delete;
    ~SecretString() { wipe(s_); }
    std::string &str() { return s_; }
    const std::string &str() const { return s_; }

private:
    std::string s_;
};

} // namespace talven_core
