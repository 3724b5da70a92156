// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Output that never fails silently, and bounded input.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "secret.h"

namespace talven_core {

// A buffered writer on a file descriptor. Every write is checked; the first
// failure throws Failure naming `name`. What it writes may be key material (a
// new key, rows with clear keys): its buffer is wiped at every flush.
class Sink {
public:
    Sink(int fd, std::string name);
    // Hands each block to `writer` in place of a descriptor (which throws
    // Failure when it cannot take it).
    using Writer = std::function<void(const char *, size_t)>;
    Sink(Writer writer, std::string name);
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void write(const char *data, size_t size)
    {
        if (size <= buffer_.capacity() - buffer_.size()) {
            buffer_.append(data, size);
            return;
        }
        write_slow(data, size);
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c)
    {
        if (buffer_.size() == buffer_.capacity())
            flush();
        buffer_.push_back(c);
    }
    void flush();
    // The same as flush(), which wipes what it wrote: kept for callers that
    // write key material and say so.
    void flush_and_wipe() { flush(); }
    const std::string &name() const { return name_; }

private:
    void write_slow(const char *data, size_t size);
    void write_all(const char *data, size_t size);

    int fd_ = -1;
    Writer writer_;
    std::string name_;
    SecretBytes buffer_; // its capacity is the block written at once
};

// The folder of a path ("." for a bare name) and the name in it.
std::string directory_of(const std::string &path);
std::string base_of(const std::string &path);

// Standard output as a Sink. main() flushes and closes it at exit.
Sink &standard_output();
// Flushes and closes standard output (and the C and C++ streams on it);
// throws Failure when anything written to it was lost.
void finish_standard_output();

// Whether an output holds key material: such a file is made 0600.
enum class Secrecy { Public, Secret };

// Where a result goes: "-" is standard output. A regular file (or a new one)
// is written to a temporary file in its directory and renamed over the target
// by commit(), durably, so a failure or an interrupt leaves no partial file; a
// device or a pipe is written in place. A link, a directory or a key file that
// this run read is refused.
class OutputFile {
public:
    // `option` names the option in messages ("--output").
    OutputFile(const std::string &path, const std::string &option, Secrecy secrecy = Secrecy::Public);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    Sink &sink() { return *sink_; }
    bool is_standard_output() const { return path_ == "-"; }
    // Whether `path` would be written through a temporary file (a regular file
    // or a new one), without touching it.
    static bool goes_through_temporary(const std::string &path);
    void commit();

private:
    std::string path_, option_;
    unsigned mode_ = 0;
    platform::File in_place_;
    std::unique_ptr<platform::Directory> dir_;
    std::unique_ptr<platform::TempFile> temp_;
    Sink *sink_ = nullptr;
    std::unique_ptr<Sink> own_sink_;
};

// Key files read by this run: no output may replace one.
void remember_key_file(const platform::Entry &file);
bool is_key_file(const platform::Entry &file);

// Reads all of a file ("-": standard input). With a nonzero `limit`, more than
// `limit` bytes is refused with a UsageError. Errors name `option`.
// `identity`, when given, receives what was read (for remember_key_file).
std::string read_all(const std::string &path, const std::string &option, size_t limit = 0,
                     platform::Entry *identity = nullptr);

} // namespace talven_core
