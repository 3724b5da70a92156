// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's one way to erase key material and decrypted records: every
// key copy, every buffer that held key text, every record goes through here.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace talven_cli {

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
    // What a move leaves behind (a short string's own bytes) dies wiped too.
    SecretString(SecretString &&other) noexcept : s_(std::move(other.s_)) {}
    ~SecretString() { wipe(s_); }
    std::string &str() { return s_; }
    const std::string &str() const { return s_; }

private:
    std::string s_;
};

// An allocator that wipes every block it gives back: a container of secrets
// leaves nothing behind when it grows (the old block) or dies.
template <class T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U> WipingAllocator(const WipingAllocator<U> &) noexcept {}
    T *allocate(size_t n) { return static_cast<T *>(::operator new(n * sizeof(T))); }
    void deallocate(T *p, size_t n) noexcept
    {
        wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U> bool operator==(const WipingAllocator<U> &) const noexcept { return true; }
    template <class U> bool operator!=(const WipingAllocator<U> &) const noexcept { return false; }
};

// A vector whose every block, the ones it outgrew included, is wiped when freed.
template <class T> using SecretVector = std::vector<T, WipingAllocator<T>>;

} // namespace talven_cli
