// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The process and file operations of platform.h on Linux and other POSIX
// systems.
#include "platform.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common.h"

namespace talven_cli {
namespace platform {

namespace {

// Wraps POSIX and Linux calls so that new files get their final name only once complete, and
// temporary ones vanish after a failure or an interrupt. A Directory holds an open descriptor, and
// a TempFile creates, renames and removes its file relative to it, so the Directory must outlive
// the TempFile. The temporary name also sits in g_slots, the table shared with the signal handler,
// from before creation until commit or destruction. The handler runs only once watch_interrupts
// has installed it. Constructors, commit and protect_process throw Failure, while the smaller
// helpers return a result to test.
std::string error_text(int err) { return std::strerror(err); }

Entry entry_of(const struct stat &st)
{
    Entry e;
    e.exists = true;
    e.regular = S_ISREG(st.st_mode);
    e.directory = S_ISDIR(st.st_mode);
    e.link = S_ISLNK(st.st_mode);
    e.owned = st.st_uid == geteuid();
    e.shared_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    e.shared_read = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    // Keeps the setuid, setgid and sticky bits as well as the nine permission bits.
    e.mode = st.st_mode & 07777;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    return e;
}

// ---- temporary files to remove on an interrupt ------------------------------
// A fixed table that the signal handler reads: a slot is filled before it is
// marked used, and marked unused before it is reused.

constexpr int kSlots = 8;
struct Slot {
    volatile sig_atomic_t used;
    int dir;
    char name[NAME_MAX + 1];
};
Slot g_slots[kSlots];

// Returns the slot taken, or -1 when all eight are in use; the file then still goes with its
// TempFile, but not on an interrupt.
int track(int dir, const std::string &name)
{
    for (int i = 0; i < kSlots; ++i)
        if (!g_slots[i].used) {
            g_slots[i].dir = dir;
            std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
            // Set last: the handler may run between any two statements and must not see a
            // half-copied name.
            g_slots[i].used = 1;
            return i;
        }
    return -1;
}

void untrack(int slot)
{
    if (slot >= 0)
        g_slots[slot].used = 0;
}

extern "C" void on_interrupt(int sig)
{
    for (Slot &s : g_slots)
        if (s.used)
            unlinkat(s.dir, s.name, 0);
    // The signal stays blocked while its handler runs, so raise() only marks it pending. The
    // default action ends the process once the handler returns, and the parent sees a death by
    // that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

char random_letter()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char b = 0;
    while (getrandom(&b, 1, 0) != 1)
        if (errno != EINTR)
            break;
    // A byte of 70 gives 70 % 62 = 8, the letter I. Uniqueness does not rest on this: O_EXCL in
    // the TempFile constructor refuses a name already taken.
    return kLetters[b % 62];
}

} // namespace

void guard_standard_streams()
{
    // Reading side for 1 and 2 (writes fail with EBADF), writing side for 0
    // (reads fail).
    const int flags[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    // Goes upwards because open() returns the lowest free descriptor: with 0 already held, a
    // closed 1 is normally filled directly, without dup2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", flags[fd]);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void protect_process()
{
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0)
        throw Failure{"cannot turn core dumps off: " + error_text(errno)};
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw Failure{"cannot make the process undumpable: " + error_text(errno)};
}

void watch_interrupts()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Both signals are blocked during the handler, so a second one cannot interrupt the clean-up.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // An interrupt ignored by whoever started us stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

Entry look(const std::string &path)
{
    struct stat st;
    // Any failure of lstat, not just a missing path, gives an Entry with exists false.
    if (lstat(path.c_str(), &st) != 0)
        return {};
    return entry_of(st);
}

Entry look(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return {};
    return entry_of(st);
}

unsigned new_file_mode()
{
    // The umask can only be read by setting it, so it is zero for a moment; no other thread may
    // create files meanwhile. A umask of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

size_t longest_name() { return NAME_MAX; }

Directory::Directory(const std::string &path, const std::string &option, bool create) : path_(path), option_(option)
{
    // An existing name passes here, and the open below then refuses it if it is a link or not a
    // directory.
    if (create && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure{option + ": cannot create '" + path + "': " + error_text(errno)};
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        throw Failure{option + ": cannot open the directory '" + path + "': " + error_text(errno)};
}

Directory::~Directory()
{
    if (fd_ >= 0)
        close(fd_);
}

Entry Directory::look(const std::string &name) const
{
    struct stat st;
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return entry_of(st);
}

// Qualified because the member look() hides the overloads of the namespace.
Entry Directory::self() const { return platform::look(fd_); }

TempFile::TempFile(const Directory &dir, const std::string &target_name, const std::string &option)
    : dir_(dir), target_(target_name), option_(option)
{
    // ".NAME.XXXXXX", NAME cut so that the whole stays a legal name.
    const size_t room = NAME_MAX - 8;
    std::string stem(1, '.');
    stem.append(target_name, 0, std::min(target_name.size(), room));
    stem.push_back('.');
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem;
        for (int i = 0; i < 6; ++i)
            name += random_letter();
        // Tracked before it exists, so that an interrupt between the two
        // cannot leave it behind.
        slot_ = track(dir.fd(), name);
        fd_ = openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temp_ = std::move(name);
            return;
        }
        // Saved at once, as later calls may change errno. Only a name collision is worth another
        // attempt.
        const int err = errno;
        untrack(slot_);
        slot_ = -1;
        if (err != EEXIST)
            throw Failure{option + ": cannot create a file in '" + dir.path() + "': " + error_text(err)};
    }
    throw Failure{option + ": cannot create a file in '" + dir.path() + "': " + error_text(EEXIST)};
}

TempFile::~TempFile()
{
    if (fd_ >= 0)
        close(fd_);
    // Empty after a successful commit, so the destructor then removes nothing. After a failed one
    // the temporary file still goes.
    if (!temp_.empty())
        unlinkat(dir_.fd(), temp_.c_str(), 0);
    untrack(slot_);
}

void TempFile::commit(unsigned mode, bool replace)
{
    std::string shown = dir_.path() == "." ? std::string() : dir_.path() + "/";
    shown.append(target_);
    shown.insert(shown.begin(), '\'');
    shown.push_back('\'');
    auto fail = [&](const std::string &what, int err) {
        throw Failure{option_ + ": cannot " + what + " " + shown + ": " + error_text(err)};
    };
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (fsync(fd_) != 0)
        fail("write", errno);
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0)
        fail("write", errno);
    const int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same number again if
    // fail() throws.
    fd_ = -1;
    if (!close_checked(fd))
        fail("write", errno);
    if (replace) {
        if (renameat(dir_.fd(), temp_.c_str(), dir_.fd(), target_.c_str()) != 0)
            fail("create", errno);
    } else if (renameat2(dir_.fd(), temp_.c_str(), dir_.fd(), target_.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without RENAME_NOREPLACE: a hard link fails the same way
        // on an existing name.
        if (errno != EINVAL && errno != ENOSYS)
            fail("create", errno);
        if (linkat(dir_.fd(), temp_.c_str(), dir_.fd(), target_.c_str(), 0) != 0)
            fail("create", errno);
        // The target is now a second name of the same file, so dropping the temporary name keeps
        // the data.
        unlinkat(dir_.fd(), temp_.c_str(), 0);
    }
    temp_.clear();
    untrack(slot_);
    slot_ = -1;
    // Makes the new name itself durable. EINVAL means the file system cannot sync a directory. A
    // failure here throws although the target already exists.
    if (fsync(dir_.fd()) != 0 && errno != EINVAL)
        fail("create", errno);
}

int anonymous_file()
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
    // Only the errors that mean O_TMPFILE is not supported lead to the named fallback; others go
    // back to the caller with errno set.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = dir + "/.talven.XXXXXX";
    const int made = mkostemp(name.data(), O_CLOEXEC);
    // Without its name the file lives only as long as the descriptor.
    if (made >= 0)
        unlink(name.c_str());
    return made;
}

bool rewind(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

int open_in_place(const std::string &path)
{
    // Without O_CREAT a missing path fails instead of becoming a new file.
    return open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
}

bool close_checked(int fd)
{
    // After EINTR the descriptor is gone on Linux: retrying could close another.
    return close(fd) == 0 || errno == EINTR;
}

} // namespace platform
} // namespace talven_cli
