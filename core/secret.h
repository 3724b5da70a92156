// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The types that hold secrets (keys, key text, rows that may carry a new_key
// cell, plain records) and wipe them themselves: when they die, when they
// grow (the old storage), when they drop bytes. Code that holds a secret
// holds it in one of these; nothing else calls wipe().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "wipe.h"

namespace talven_core {

// N plain values in place (a key, a digest, a PIN character), wiped when they
// die.
template <class T, size_t N> class SecretArray {
    static_assert(std::is_trivially_copyable_v<T>, "plain values only");

public:
    SecretArray() = default;
    SecretArray(const SecretArray &other) { std::memcpy(values_, other.values_, sizeof values_); }
    SecretArray &operator=(const SecretArray &other)
    {
        std::memcpy(values_, other.values_, sizeof values_);
        return *this;
    }
    ~SecretArray() { wipe(values_, sizeof values_); }

    T *data() { return values_; }
    const T *data() const { return values_; }
    T (&bytes())[N] { return values_; }
    const T (&bytes() const)[N] { return values_; }
    T &operator[](size_t i) { return values_[i]; }
    const T &operator[](size_t i) const { return values_[i]; }
    static constexpr size_t size() { return N; }

private:
    T values_[N] = {};
};

// 16 key bytes.
using Key = SecretArray<uint8_t, 16>;

// A growable byte buffer for secrets. Its storage is wiped whole (its
// capacity, not only its size) before it is freed: when the buffer grows into
// a larger one, and when it dies. clear() and a smaller resize() wipe the
// bytes they drop. A copy is a second secret buffer; a move hands the storage
// over.
template <class T> class SecretBuffer {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == 1, "bytes only");

public:
    SecretBuffer() = default;
    explicit SecretBuffer(size_t size) { resize(size); }
    SecretBuffer(const SecretBuffer &other) { append(other.data(), other.size()); }
    SecretBuffer(SecretBuffer &&other) noexcept
        : p_(std::exchange(other.p_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0))
    {
    }
    // The old contents are wiped when the argument dies.
    SecretBuffer &operator=(SecretBuffer other) noexcept
    {
        swap(other);
        return *this;
    }
    ~SecretBuffer() { release(); }

    T *data() { return p_; }
    const T *data() const { return p_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    T *begin() { return p_; }
    T *end() { return p_ + size_; }
    const T *begin() const { return p_; }
    const T *end() const { return p_ + size_; }
    std::string_view view() const
    {
        return size_ == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char *>(p_), size_);
    }

    void reserve(size_t capacity)
    {
        if (capacity > capacity_)
            move_to(capacity);
    }
    // New bytes are zero.
    void resize(size_t size)
    {
        if (size > size_) {
            room_for(size);
            std::memset(p_ + size_, 0, size - size_);
        } else if (size < size_) {
            wipe(p_ + size, size_ - size);
        }
        size_ = size;
    }
    void append(const T *data, size_t size)
    {
        if (size == 0)
            return;
        room_for(size_ + size);
        std::memcpy(p_ + size_, data, size);
        size_ += size;
    }
    void append(std::string_view text) { append(reinterpret_cast<const T *>(text.data()), text.size()); }
    void push_back(T value)
    {
        room_for(size_ + 1);
        p_[size_++] = value;
    }
    // Wipes the bytes held; the storage stays for the next use.
    void clear()
    {
        if (size_ != 0)
            wipe(p_, size_);
        size_ = 0;
    }
    void swap(SecretBuffer &other) noexcept
    {
        std::swap(p_, other.p_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void room_for(size_t size)
    {
        if (size > capacity_)
            move_to(std::max(size, capacity_ * 2));
    }
    void move_to(size_t capacity)
    {
        T *q = static_cast<T *>(::operator new(capacity));
        if (size_ != 0)
            std::memcpy(q, p_, size_);
        const size_t size = size_;
        release();
        p_ = q;
        size_ = size;
        capacity_ = capacity;
    }
    void release()
    {
        if (p_ != nullptr) {
            wipe(p_, capacity_);
            ::operator delete(p_);
        }
        p_ = nullptr;
        size_ = capacity_ = 0;
    }

    T *p_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

using SecretBytes = SecretBuffer<char>;

// A string that wipes its whole capacity when it dies: key text read whole,
// a PIN. take() hands the string on (to a caller that holds it the same way).
class SecretString {
public:
    SecretString() = default;
    SecretString(std::string s) : s_(std::move(s)) {}
    SecretString(const SecretString &) = delete;
    SecretString(SecretString &&other) noexcept : s_(std::move(other.s_)) {}
    SecretString &operator=(const SecretString &) = delete;
    ~SecretString()
    {
        s_.resize(s_.capacity());
        wipe(s_.data(), s_.size());
    }
    std::string &str() { return s_; }
    const std::string &str() const { return s_; }
    std::string take() { return std::move(s_); }

private:
    std::string s_;
};

// An allocator whose blocks are wiped whole before they are freed: for a
// library's own strings that may hold a secret (the JSON parser's token).
template <class T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U> WipingAllocator(const WipingAllocator<U> &) {}
    T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, size_t n)
    {
        wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const WipingAllocator<U> &) const { return true; }
    template <class U> bool operator!=(const WipingAllocator<U> &) const { return false; }
};

// A std::string whose storage is wiped as it grows and when it dies (what
// fits in the object itself is not: at most 15 bytes).
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A secret in storage a library owns (a parser's token, a PIN it read): wiped
// when this guard leaves its scope, however it leaves.
class WipedOnExit {
public:
    WipedOnExit(void *p, size_t size) : p_(p), size_(size) {}
    WipedOnExit(const WipedOnExit &) = delete;
    WipedOnExit &operator=(const WipedOnExit &) = delete;
    ~WipedOnExit() { wipe(p_, size_); }

private:
    void *p_;
    size_t size_;
};

// realloc() and free() for a C library's buffers that may hold a secret
// (libcsv's cell buffer): every block is wiped whole before it is freed,
// when it moves as it grows too.
void *secret_realloc(void *p, size_t size);
void secret_free(void *p);

} // namespace talven_core
