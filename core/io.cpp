// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "errors.h"
#include "secret.h"

namespace talven_core {

namespace {

// Copied into a string at once, because strerror may reuse its buffer on a later call.
std::string error_text(int err) { return std::strerror(err); }

} // namespace

// Splits at the last separator, as base_of() does, so the two results together name the same file:
// "a/b" gives "a" here and "b" there.
std::string directory_of(const std::string &path)
{
    const auto slash = path.find_last_of(platform::kPathSeparators);
    if (slash == std::string::npos)
        return ".";
#ifdef _WIN32
    if (slash == 2 && path[1] == ':') // "C:\name": the drive's root
        return path.substr(0, 3);
#endif
    // A separator at position 0 is the root itself; cutting there would leave an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a separator gives an empty name.
std::string base_of(const std::string &path)
{
    const auto slash = path.find_last_of(platform::kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reserve fixes the block size at 1 MiB, since write() and put() compare against the capacity.
// The descriptor is borrowed: the sink neither closes it nor flushes when it dies, so the owner
// must call flush() before letting go.
Sink::Sink(int fd, std::string name) : fd_(fd), name_(std::move(name)) { buffer_.reserve(1 << 20); }

Sink::Sink(Writer writer, std::string name) : writer_(std::move(writer)), name_(std::move(name))
{
    buffer_.reserve(1 << 20);
}

void Sink::write_all(const char *data, size_t size)
{
    if (writer_) {
        writer_(data, size);
        return;
    }
    if (!platform::write_all(fd_, data, size))
        throw Failure{"cannot write " + name_ + ": " + error_text(errno)};
}

void Sink::flush()
{
    // Emptied (and wiped) whether the write succeeds or not.
    struct Emptied {
        // A destructor does the clearing so that it also runs when write_all() throws. A block
        // that failed is therefore not sent again by a later flush.
        SecretBytes &buffer;
        ~Emptied() { buffer.clear(); }
    } emptied{buffer_};
    write_all(buffer_.data(), buffer_.size());
}

// Reached when the data does not fit in the room left. What is buffered goes out first, to keep
// the bytes in order. With a capacity of 1,048,576 and 1,000,000 bytes held, 100,000 more are
// buffered after the flush, while 2,000,000 more are written directly.
void Sink::write_slow(const char *data, size_t size)
{
    flush();
    if (size >= buffer_.capacity()) {
        write_all(data, size);
        return;
    }
    buffer_.append(data, size);
}

Sink &standard_output()
{
    static Sink out(1, "standard output");
    return out;
}

// The order matters: cout may pass its text on to the C stream, so it is flushed before fflush().
// Descriptor 1 is closed last, and nothing can be written to standard output afterwards.
void finish_standard_output()
{
    std::cout.flush();
    const bool cout_failed = !std::cout;
    standard_output().flush();
    // The stream flags may record an earlier failure whose errno is gone; EIO then stands in, so
    // the message does not report success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || cout_failed)
        throw Failure{"cannot write standard output: " + error_text(errno ? errno : EIO)};
    // A file system may report a failed write only when the file is closed.
    if (!platform::close_checked(1))
        throw Failure{"cannot write standard output: " + error_text(errno)};
}

namespace {
std::vector<platform::Entry> &key_files()
{
    static std::vector<platform::Entry> files;
    return files;
}
} // namespace

// A key file must be remembered before an OutputFile is constructed, because only the constructor
// compares its target with this list.
void remember_key_file(const platform::Entry &file)
{
    if (file.exists)
        key_files().push_back(file);
}

bool is_key_file(const platform::Entry &file)
{
    for (const platform::Entry &k : key_files())
        if (k.same_file(file))
            return true;
    return false;
}

OutputFile::OutputFile(const std::string &path, const std::string &option, Secrecy secrecy)
    : path_(path), option_(option)
{
    if (path == "-") {
        sink_ = &standard_output();
        return;
    }
    if (path.empty())
        throw UsageError{option + ": expected a file name or '-', got ''"};
    const platform::Entry target = platform::look(path);
    if (target.directory)
        throw UsageError{option + ": '" + path + "' is a directory"};
    if (target.link)
        throw UsageError{option + ": '" + path + "' is a symbolic link; name the file itself"};
    if (is_key_file(target))
        throw UsageError{option + ": '" + path + "' is a key file this command reads; choose another output"};
#ifndef _WIN32
    // A new file replaces it: its owner and group would become ours (root's,
    // run as root) without a word.
    if (target.exists && target.regular && !target.owned)
        throw UsageError{option + ": '" + path + "' belongs to another user, and replacing it would make it yours; "
                                  "remove it first or choose another name"};
#endif
    // This choice must agree with goes_through_temporary(), which answers the same question
    // without the refusals above.
    if (target.exists && !target.regular) {
        // A terminal, a device or a pipe: written where it is.
        in_place_ = platform::open_in_place(path);
        if (!in_place_)
            throw Failure{option + ": cannot open '" + path + "': " + error_text(errno)};
    } else {
        // The temporary file keeps a reference to this directory, so the directory is made first,
        // and its member is declared first so that it is destroyed last.
        dir_ = std::make_unique<platform::Directory>(directory_of(path), option, false, true);
        temp_ = std::make_unique<platform::TempFile>(*dir_, base_of(path), option);
        // Secret output gets 0600 even over an existing 0644 file; public output over that file
        // keeps 0644, and a new public file takes the default mode.
        mode_ = secrecy == Secrecy::Secret ? 0600u : target.exists ? target.mode : platform::new_file_mode();
    }
    own_sink_ = std::make_unique<Sink>(in_place_ ? in_place_.fd() : temp_->fd(), "'" + path + "'");
    sink_ = own_sink_.get();
}

bool OutputFile::goes_through_temporary(const std::string &path)
{
    if (path == "-" || path.empty())
        return false;
    const platform::Entry e = platform::look(path);
    return !e.exists || e.regular;
}

// The sink is flushed first, as bytes still in its buffer would miss the rename. Afterwards the
// sink must not be used for a file, since its descriptor is closed. Standard output is only
// flushed here; finish_standard_output() closes it.
void OutputFile::commit()
{
    sink_->flush();
    if (temp_) {
        temp_->commit(mode_, true);
        temp_.reset();
        return;
    }
    if (in_place_)
        if (const platform::Error e = in_place_.close())
            throw Failure{"cannot write '" + path_ + "': " + e.text()};
}

std::string read_all(const std::string &path, const std::string &option, size_t limit,
                     platform::Entry *identity)
{
    const bool standard_input = path == "-";
    // For "-" the File stays empty and descriptor 0 is used directly, so standard input is not
    // closed on return.
    platform::File file = standard_input ? platform::File() : platform::open_read(path);
    const int fd = standard_input ? 0 : file.fd();
    if (fd < 0)
        throw UsageError{option + ": cannot open '" + path + "': " + error_text(errno)};
    const std::string shown_path = standard_input ? "standard input" : "'" + path + "'";
    // Looked up through the open descriptor and not the path, so the identity is that of the file
    // being read even if the path is replaced meanwhile.
    const platform::Entry opened = platform::look(fd);
    if (identity != nullptr)
        *identity = opened;
    // A bounded read (a key, a code) reserves its whole room up front and
    // reads into it directly, so that no copy of the text is left behind in
    // freed memory; the caller wipes the result.
    SecretString held; // wiped if the read fails
    std::string &data = held.str();
    // The one extra byte is how excess is noticed: with a limit of 4096, a 4097th byte proves the
    // input too long.
    if (limit != 0)
        data.reserve(limit + 1);
    else if (opened.regular && opened.size > 0)
        data.reserve(static_cast<size_t>(opened.size) + 1);
    std::vector<char> block(limit != 0 ? 0 : size_t{1} << 16);
    auto fail = [&](const std::string &message) {
        throw UsageError{message};
    };
    for (;;) {
        long n;
        if (limit != 0) {
            const size_t used = data.size();
            // Stays within the reserved room, so nothing moves. With 100 bytes held and a limit of
            // 4096, up to 3997 are asked for; if 50 arrive, the size is cut back to 150.
            data.resize(limit + 1);
            n = platform::read_some(fd, data.data() + used, limit + 1 - used);
            data.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
        } else {
            n = platform::read_some(fd, block.data(), block.size());
            if (n > 0)
                data.append(block.data(), static_cast<size_t>(n));
        }
        if (n < 0)
            fail(option + ": cannot read " + shown_path + ": " + error_text(errno));
        // A short read is not the end, as a pipe may deliver in pieces; only zero bytes end the
        // loop.
        if (n == 0)
            break;
        // Checked after each read, so the next one has room for at least one byte and a zero
        // result can only mean the end of input.
        if (limit != 0 && data.size() > limit)
            fail(option + ": " + shown_path + " holds more than " + std::to_string(limit) + " bytes");
    }
    return held.take();
}

} // namespace talven_core
