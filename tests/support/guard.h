// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Test support: buffers that catch a write (or read) past their documented
// bytes.
//
// A Guarded buffer of n bytes ends exactly where an inaccessible page begins,
// so touching byte n crashes the test program at the faulty access. In front of
// it lie guard bytes of a known pattern, which front_intact() checks, so a write
// before byte 0 is caught too. seal() makes the whole page read-only: an input
// that the library must only read then crashes on any write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace guard {

class Guarded {
public:
    static constexpr std::uint8_t kPattern = 0xA5;
    static constexpr std::size_t kFront = 64;

    // n bytes, each set to `fill`; room for up to n bytes on later resets.
    explicit Guarded(std::size_t n, std::uint8_t fill = 0x5C)
    {
        page_ = page_size();
        usable_ = (n + kFront + page_ - 1) / page_ * page_;
        length_ = usable_ + page_;
#if defined(_WIN32)
        base_ = static_cast<std::uint8_t *>(
            VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ == nullptr || !VirtualProtect(base_ + usable_, page_, PAGE_NOACCESS, &old))
            throw std::runtime_error("cannot map a guarded buffer");
#else
        void *m = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            throw std::runtime_error("cannot map a guarded buffer");
        base_ = static_cast<std::uint8_t *>(m);
        if (mprotect(base_ + usable_, page_, PROT_NONE) != 0)
            throw std::runtime_error("cannot protect the guard page");
#endif
        reset(n, fill);
    }
    Guarded(const void *bytes, std::size_t n) : Guarded(n) { reset(bytes, n); }
    ~Guarded()
    {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, length_);
#endif
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    // Reuses the mapping for n bytes (at most what it was made for), writable
    // again, each set to `fill`, or to a copy of `bytes`.
    void reset(std::size_t n, std::uint8_t fill = 0x5C)
    {
        if (n + kFront > usable_)
            throw std::runtime_error("guarded buffer too small");
        if (sealed_)
            protect(false);
        size_ = n;
        data_ = base_ + usable_ - n;
        std::memset(base_, kPattern, usable_ - n);
        std::memset(data_, fill, n);
    }
    void reset(const void *bytes, std::size_t n)
    {
        reset(n);
        if (n != 0)
            std::memcpy(data_, bytes, n);
    }

    std::uint8_t *data() { return data_; }
    const std::uint8_t *data() const { return data_; }
    char *chars() { return reinterpret_cast<char *>(data_); }
    std::size_t size() const { return size_; }
    template <class T> T *as() { return reinterpret_cast<T *>(data_); }
    std::vector<std::uint8_t> bytes() const { return {data_, data_ + size_}; }

    // The guard bytes in front of the buffer still hold their pattern.
    bool front_intact() const
    {
        for (const std::uint8_t *p = data_ - kFront; p < data_; ++p)
            if (*p != kPattern)
                return false;
        return true;
    }

    // From now on (until the next reset) the buffer can only be read.
    void seal() { protect(true); }

private:
    void protect(bool read_only)
    {
#if defined(_WIN32)
        DWORD old;
        const bool ok = VirtualProtect(base_, usable_, read_only ? PAGE_READONLY : PAGE_READWRITE, &old);
#else
        const bool ok = mprotect(base_, usable_, read_only ? PROT_READ : PROT_READ | PROT_WRITE) == 0;
#endif
        if (!ok)
            throw std::runtime_error("cannot change a guarded buffer's protection");
        sealed_ = read_only;
    }

    static std::size_t page_size()
    {
#if defined(_WIN32)
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        return si.dwPageSize;
#else
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    std::uint8_t *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t page_ = 0;
    std::size_t usable_ = 0;
    std::size_t length_ = 0;
    bool sealed_ = false;
};

// The positions at which two byte strings of one length differ.
inline std::vector<std::size_t> changed(const std::vector<std::uint8_t> &before,
                                        const std::vector<std::uint8_t> &after)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i])
            at.push_back(i);
    return at;
}

// What a call wrote into an output of n bytes: it runs `write(Guarded &)` on a
// buffer filled with 0x00 and again on one filled with 0xFF, so every byte that
// it writes shows as changed in at least one run. A write past the end crashes
// at the guard page; one before the start clears `front_intact`.
struct Writes {
    std::vector<std::size_t> at;
    bool front_intact = true;
};

template <class F> Writes written(std::size_t n, F write)
{
    Writes w;
    std::vector<bool> hit(n, false);
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        Guarded buf(n, fill);
        const auto before = buf.bytes();
        write(buf);
        for (std::size_t i : changed(before, buf.bytes()))
            hit[i] = true;
        w.front_intact = w.front_intact && buf.front_intact();
    }
    for (std::size_t i = 0; i < n; ++i)
        if (hit[i])
            w.at.push_back(i);
    return w;
}

// 0, 1, ..., n-1: the positions of an output that is written whole.
inline std::vector<std::size_t> all_of(std::size_t n)
{
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

} // namespace guard
