// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Output that never fails silently, and bounded input.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talven_cli {

// Keeps descriptors 0, 1 and 2 taken, so that a file opened later can never
// become standard output by accident. A closed standard output is replaced by
// a descriptor that refuses writes: the first write then fails and is
// reported. Call first thing in main.
void guard_standard_streams();

// A buffered writer on a file descriptor. Every write is checked; the first
// failure throws Failure naming `name`.
class Sink {
public:
    Sink(int fd, std::string name);
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void write(const char *data, size_t size)
    {
        if (size <= buffer_.size() - used_) {
            std::memcpy(buffer_.data() + used_, data, size);
            used_ += size;
            return;
        }
        write_slow(data, size);
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c)
    {
        if (used_ == buffer_.size())
            flush();
        buffer_[used_++] = c;
    }
    void flush();
    const std::string &name() const { return name_; }

private:
    void write_slow(const char *data, size_t size);
    void write_all(const char *data, size_t size);

    int fd_;
    std::string name_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

// Standard output as a Sink. main() flushes and closes it at exit.
Sink &standard_output();
// Flushes and closes standard output (and the C and C++ streams on it);
// throws Failure when anything written to it was lost.
void finish_standard_output();

// Where a result goes: "-" is standard output. A regular file is written to a
// temporary file in its directory and renamed over the target by commit(), so
// a failure leaves no partial file; a device, pipe or link is written in place.
class OutputFile {
public:
    // `option` names the option in messages ("--output").
    OutputFile(const std::string &path, const std::string &option);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    Sink &sink() { return *sink_; }
    bool is_standard_output() const { return path_ == "-"; }
    // Written to a temporary file: nothing appears unless commit() is called.
    bool is_temporary() const { return !temp_.empty(); }
    // Whether `path` would be written through a temporary file (a regular file
    // or a new one), without touching it.
    static bool goes_through_temporary(const std::string &path);
    void commit();

private:
    std::string path_, option_, temp_;
    int fd_ = -1;
    Sink *sink_ = nullptr;
    std::unique_ptr<Sink> own_sink_;
    bool committed_ = false;
};

// Reads all of a file ("-": standard input). With a nonzero `limit`, more than
// `limit` bytes is refused with a UsageError. Errors name `option`.
std::string read_all(const std::string &path, const std::string &option, size_t limit = 0);

} // namespace talven_cli
