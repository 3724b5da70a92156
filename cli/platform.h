// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What the companion asks of the operating system beyond plain reads and
// writes: a safe process (standard streams held, no core dumps, temporary files
// removed on an interrupt) and files that appear whole, durably, without
// following links. One implementation per system (platform_posix.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace talven_cli {
namespace platform {

// ---- the process ------------------------------------------------------------

// Keeps descriptors 0, 1 and 2 taken, so that a file opened later can never
// become standard output by accident. A closed standard output is replaced by
// a descriptor that refuses writes: the first write then fails and is
// reported. Call first thing in main.
void guard_standard_streams();

// No core dump, and no other process of the user may read this one's memory.
// Throws Failure when that cannot be had.
void protect_process();

// SIGINT and SIGTERM (Ctrl-C, Ctrl-Break on other systems) remove the
// temporary files of the run and end the process with the signal.
void watch_interrupts();

// ---- what is at a path ------------------------------------------------------

struct Entry {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool link = false;
    bool owned = false;        // by the user running the companion
    bool shared_write = false; // group or others may write
    bool shared_read = false;  // group or others may read
    unsigned mode = 0;         // permission bits
    uint64_t device = 0, inode = 0;

    bool same_file(const Entry &other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

// What `path` names, a final link not followed.
Entry look(const std::string &path);
// What an open descriptor refers to.
Entry look(int fd);

// The mode a new file gets: 0666 less the umask.
unsigned new_file_mode();

// The longest name a directory entry may have.
size_t longest_name();

// ---- writing ----------------------------------------------------------------

// An open directory: files are created and renamed relative to it, so a
// directory swapped for a link half-way through cannot redirect them.
class Directory {
public:
    // `create`: make it (mode 0777 less the umask) when it does not exist.
    // Errors throw Failure naming `option`.
    Directory(const std::string &path, const std::string &option, bool create = false);
    ~Directory();
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    // What `name` is in this directory, a link not followed.
    Entry look(const std::string &name) const;
    const std::string &path() const { return path_; }
    int fd() const { return fd_; }
    // The directory itself.
    Entry self() const;

private:
    int fd_ = -1;
    std::string path_, option_;
};

// A new file of mode 0600 with a temporary name beside its target. Until
// commit() it is removed when it dies or the process is interrupted.
class TempFile {
public:
    TempFile(const Directory &dir, const std::string &target_name, const std::string &option);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return fd_; }
    const std::string &temp_name() const { return temp_; }
    // Gives the file its name: sync its data, set `mode`, close it (a failed
    // close fails), rename it to the target (with `replace`, over an existing
    // file; without, only when nothing has that name), sync the directory.
    void commit(unsigned mode, bool replace);

private:
    const Directory &dir_;
    std::string target_, temp_, option_;
    int fd_ = -1;
    int slot_ = -1; // in the interrupt list
};

// A new file of mode 0600 without a name, for data a run reads twice; gone
// when closed. -1 with errno set on failure.
int anonymous_file();

// Moves a descriptor back to the start; false when it cannot (a pipe).
bool rewind(int fd);

// Opens an existing target that is not a regular file (a terminal, a device,
// a pipe) to write in place; never through a link.
int open_in_place(const std::string &path);

// Closes a descriptor; false with errno set when the close reports an error.
bool close_checked(int fd);

} // namespace platform
} // namespace talven_cli
