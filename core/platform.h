// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What the companion asks of the operating system beyond plain reads and
// writes: a safe process (standard streams held, no core dumps, temporary files
// removed on an interrupt) and files that appear whole, durably, without
// following links. One implementation per system (platform_posix.cpp, platform_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talven_core {
namespace platform {

// ---- the process ------------------------------------------------------------

// Keeps descriptors 0, 1 and 2 taken, so that a file opened later can never
// become standard output by accident. A closed standard output is replaced by
// a descriptor that refuses writes: the first write then fails and is
// reported. Call first thing in main.
void guard_standard_streams();

// The command line as UTF-8: on Windows from the wide command line (argv is
// replaced), elsewhere as given.
void utf8_arguments(int &argc, char **&argv);

// No core dump, and no other process of the user may read this one's memory.
// Throws Failure when that cannot be had.
void protect_process();

// SIGINT and SIGTERM (Ctrl-C, Ctrl-Break on other systems) remove the
// temporary files of the run and end the process with the signal.
void watch_interrupts();

// ---- what is at a path ------------------------------------------------------

// The characters that end a folder's name in a path.
#ifdef _WIN32
constexpr const char *kPathSeparators = "/\\";
#else
constexpr const char *kPathSeparators = "/";
#endif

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
    uint64_t size = 0;

    bool same_file(const Entry &other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

// What `path` names, a final link not followed.
Entry look(const std::string &path);
// What an open descriptor refers to.
Entry look(int fd);

// ---- reading and writing descriptors ------------------------------------------

// Opens an existing file to read; -1 with errno set.
int open_read(const std::string &path);
// One read or write: the count done, or -1 with errno set.
long read_some(int fd, void *data, size_t size);
long write_some(int fd, const void *data, size_t size);
// Whether a descriptor is a terminal (a console).
bool is_terminal(int fd);
// Fills `out` from the system's random source; throws Failure when it cannot.
void random_bytes(uint8_t *out, size_t size);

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
    // `follow`: `path` may itself be a link to the directory (the directory of
    // an output); else a link is refused. Errors throw Failure naming `option`.
    Directory(const std::string &path, const std::string &option, bool create = false, bool follow = false);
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

// Many new files of one directory made durable together, for the images of a
// batch: each is written to a temporary file of mode 0600 beside its target
// and closed at once (no descriptor per file stays open), and commit() makes
// them all durable and gives them their names. Until then they are removed
// when the set dies or the process is interrupted. One set at a time.
struct TempNameBlock;
class TempFiles {
public:
    TempFiles(const Directory &dir, const std::string &option);
    ~TempFiles();
    TempFiles(const TempFiles &) = delete;
    TempFiles &operator=(const TempFiles &) = delete;

    // A new temporary file for `target_name`: its descriptor, to be written
    // before close().
    int add(const std::string &target_name);
    // Gives the file just added its `mode` and closes it (a failed close
    // fails; on Windows its data is flushed first). Not renamed.
    void close(unsigned mode);
    // Syncs the directory's data once, renames every file to its target when
    // nothing has that name, then syncs the directory.
    void commit();
    size_t size() const { return count_; }

private:
    std::string shown(const std::string &target) const;
    void remove_all();
    const Directory &dir_;
    std::string option_;
    TempNameBlock *first_ = nullptr, *last_ = nullptr;
    size_t count_ = 0;
    size_t last_at_ = 0; // where the record of the file just added starts in last_
    int fd_ = -1;        // of the file just added, until close()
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
} // namespace talven_core
