// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What the companion asks of the operating system beyond plain reads and
// writes: a safe process (standard streams held, no core dumps, temporary files
// removed on an interrupt) and files that appear whole, durably, without
// following links. One implementation per system (platform_posix.cpp,
// platform_win.cpp); files.h builds the temporary and output files over it.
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

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGUSR1 (Ctrl-C, Ctrl-Break on other
// systems) remove the temporary files of the run and end the process with the
// signal; SIGPIPE is ignored, so that a closed pipe fails a write (EPIPE).
void watch_interrupts();

// ---- what is at a path ------------------------------------------------------

// The characters that end a folder's name in a path.
#ifdef _WIN32
constexpr const char *kPathSeparators = "/\\";
#else
constexpr const char *kPathSeparators = "/";
#endif

// `name` in the directory `dir` as a path (`name` alone in ".").
std::string join(const std::string &dir, const std::string &name);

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

// ---- errors -------------------------------------------------------------------

// What a call of the file layer failed with: errno on POSIX, the Windows
// error code on Windows; 0 when it did not fail.
struct Error {
    unsigned long code = 0;
    explicit operator bool() const { return code != 0; }
    // Whether the name to create is taken.
    bool exists() const;
    // The system's text for it, the same on both systems where the cause has
    // an errno value.
    std::string text() const;
};

// ---- descriptors ----------------------------------------------------------------

// Closes a descriptor; false with errno set when the close reports an error.
bool close_checked(int fd);

// The one owner of a descriptor: closed when it dies, unless close() gave
// the close's own verdict first.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    ~File()
    {
        if (fd_ >= 0)
            close_checked(fd_);
    }
    File(File &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File &operator=(File &&other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                close_checked(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes it; a failed close (data the system could not write) is an error.
    Error close();

private:
    int fd_ = -1;
};

// Opens an existing file to read; none with errno set.
File open_read(const std::string &path);
// One read: the count done (0 at the end), or -1 with errno set; an
// interrupted call is repeated.
long read_some(int fd, void *data, size_t size);
// Writes all of `data`, repeating interrupted and partial writes; false with
// errno set.
bool write_all(int fd, const void *data, size_t size);
// Whether a descriptor is a terminal (a console).
bool is_terminal(int fd);
// Fills `out` from the system's random source; throws Failure when it cannot.
void random_bytes(uint8_t *out, size_t size);
// `count` letters and digits for temporary names, one for each of `count`
// random bytes.
inline void letters_of(const uint8_t *bytes, char *out, size_t count)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t i = 0; i < count; ++i)
        out[i] = kLetters[bytes[i] % 62];
}
// `count` (at most 64) letters and digits from the random source, in one read.
inline void random_letters(char *out, size_t count)
{
    uint8_t bytes[64];
    count = count < sizeof bytes ? count : sizeof bytes;
    random_bytes(bytes, count);
    letters_of(bytes, out, count);
}

// The mode a new file gets: 0666 less the umask.
unsigned new_file_mode();

// The longest name a directory entry may have.
size_t longest_name();

// A new file of mode 0600 without a name, for data a run reads twice; gone
// when closed. None with errno set on failure.
File anonymous_file();

// Moves a descriptor back to the start; false when it cannot (a pipe).
bool rewind(int fd);

// Opens an existing target that is not a regular file (a terminal, a device,
// a pipe) to write in place; never through a link. None with errno set.
File open_in_place(const std::string &path);

// ---- directories and the files made in them ----------------------------------------
// The steps that files.h puts together into files that appear whole.

// An open directory: files are created and renamed relative to it, so a
// directory swapped for a link half-way through cannot redirect them.
class Directory {
public:
    // `create`: make it (mode 0777 less the umask) when it does not exist.
    // `follow`: `path` may itself be a link to the directory (the directory of
    // an output); else a link is refused. Errors throw Failure naming `option`.
    Directory(const std::string &path, const std::string &option, bool create = false, bool follow = false);

    // What `name` is in this directory, a link not followed.
    Entry look(const std::string &name) const;
    const std::string &path() const { return path_; }
    int fd() const { return file_.fd(); }
    // The directory itself.
    Entry self() const;

private:
    File file_;
    std::string path_;
};

// Creates `name` in `dir` to write: a new file (never an existing one nor
// through a link) that only its owner may read or write (mode 0600). On
// Windows it may be removed while open.
File create_private(const Directory &dir, const char *name, Error &error);
// Gives an open file its mode (on Windows: private, or the access list of its
// folder when `mode` lets others in).
Error set_mode(const File &file, unsigned mode);
// The same for the closed file `name` in `dir`, never through a link.
Error set_mode(const Directory &dir, const char *name, unsigned mode);
// Makes a file's data durable.
Error sync(const File &file);
// Whether the system can make every file of a volume durable at once
// (sync_volume); else each file is synced on its own.
#ifdef _WIN32
constexpr bool kSyncsVolume = false;
#else
constexpr bool kSyncsVolume = true;
#endif
// Makes the data of every file on the volume of `dir` durable.
Error sync_volume(const Directory &dir);
// Makes the names in a directory durable (where renames are not already).
Error sync_names(const Directory &dir);
// Renames `from` to `to` in `dir`: with `replace` over an existing file (a
// link itself, never what it points to), without only when nothing has that
// name.
Error rename(const Directory &dir, const char *from, const char *to, bool replace);
// Removes `name` from `dir`; safe in an interrupt (POSIX: in a signal handler).
void remove(const Directory &dir, const char *name);

// What an interrupt (watch_interrupts()) does before it ends the process:
// `cleanup` may only do what is safe in a signal handler. The changes that
// `cleanup` reads are made between hold_interrupts() and release_interrupts():
// on Windows, where it runs on a thread of its own, that keeps it out until
// they are done (and once it ran, the hold never comes back); in a POSIX
// signal handler it is nothing, and those changes are made in an order that
// leaves what it reads whole at every step.
void set_interrupt_cleanup(void (*cleanup)());
void hold_interrupts();
void release_interrupts();

// ---- a helper process ---------------------------------------------------------

// This program started afresh with the one argument `argument`: a new image of
// the executable (never a copy of this process's memory, so nothing this
// process holds, such as a key, is in it), talking over its standard input
// and output. Its standard error is the null device, and it inherits no other
// descriptor or handle. Linux and Windows.
class Helper {
public:
    // Throws Failure when it cannot be started.
    explicit Helper(const char *argument);
    // One still running is killed.
    ~Helper();
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // Writes all of `data` to its standard input: false when it is gone (never
    // a signal).
    bool send(const void *data, size_t size);
    // One read of its standard output: the count read, 0 when it closed it or
    // ended, -1 on an error.
    long receive(void *data, size_t size);
    // Closes its standard input and waits for it to end: empty when it exited
    // with status 0, else what ended it ("killed by signal 11 (Segmentation
    // fault)", "exit status 3").
    std::string finish();

private:
    File to_, from_;
    intptr_t process_ = -1; // a process id, or a process handle
};

// What the helper does at its start: on Linux it can gain no privileges
// (no_new_privs), and it keeps the memory it frees for what it draws next (a
// heap trimmed after every image costs more than the image).
void prepare_helper();

// Now as a date-time: local ("YYYY-MM-DDThh:mm:ss", the time devices keep) or
// UTC (with a trailing "Z").
std::string local_date_time();
std::string utc_date_time();

// Who runs this program, and on which machine ("" when it cannot be told).
std::string user_name();
std::string host_name();

} // namespace platform
} // namespace talven_core
