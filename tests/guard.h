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

    // n bytes, each set to `fill`.
    explicit Guarded(std::size_t n, std::uint8_t fill = 0x5C) : size_(n)
    {
        page_ = page_size();
        const std::size_t usable = (n + kFront + page_ - 1) / page_ * page_;
        length_ = usable + page_;
#if defined(_WIN32)
        base_ = static_cast<std::uint8_t *>(
            VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ == nullptr || !VirtualProtect(base_ + usable, page_, PAGE_NOACCESS, &old))
            throw std::runtime_error("cannot map a guarded buffer");
#else
        void *m = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            throw std::runtime_error("cannot map a guarded buffer");
        base_ = static_cast<std::uint8_t *>(m);
        if (mprotect(base_ + usable, page_, PROT_NONE) != 0)
            throw std::runtime_error("cannot protect the guard page");
#endif
        data_ = base_ + usable - n;
        std::memset(base_, kPattern, usable - n);
        std::memset(data_, fill, n);
    }
    Guarded(const void *bytes, std::size_t n) : Guarded(n)
    {
        if (n != 0)
            std::memcpy(data_, bytes, n);
    }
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

    // From now on the buffer can only be read.
    void seal()
    {
        const std::size_t usable = length_ - page_;
#if defined(_WIN32)
        DWORD old;
        if (!VirtualProtect(base_, usable, PAGE_READONLY, &old))
            throw std::runtime_error("cannot make a buffer read-only");
#else
        if (mprotect(base_, usable, PROT_READ) != 0)
            throw std::runtime_error("cannot make a buffer read-only");
#endif
    }

private:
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
    std::size_t length_ = 0;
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
