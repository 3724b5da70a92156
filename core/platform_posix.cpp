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
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace talven_core {
namespace platform {

// The names of a TempFiles set, in blocks that never move: records
// "<n>TEMP\0<n>TARGET\0", each name led by its length in one byte. The
// interrupt handler reads a block up to `used`, which grows only once a
// record is written; a temporary name renamed into place has its first byte
// cleared.
struct TempNameBlock {
    static constexpr size_t kBytes = 64 * 1024 - 64;
    std::atomic<TempNameBlock *> next{nullptr};
    std::atomic<size_t> used{0};
    char bytes[kBytes];
};

namespace {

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
    e.mode = st.st_mode & 07777;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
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

int track(int dir, const std::string &name)
{
    for (int i = 0; i < kSlots; ++i)
        if (!g_slots[i].used) {
            g_slots[i].dir = dir;
            std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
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

// The one TempFiles set of the run, if any.
std::atomic<TempNameBlock *> g_files{nullptr};
std::atomic<int> g_files_dir{-1};

extern "C" void on_interrupt(int sig)
{
    for (Slot &s : g_slots)
        if (s.used)
            unlinkat(s.dir, s.name, 0);
    const int dir = g_files_dir.load();
    for (TempNameBlock *b = g_files.load(); b != nullptr; b = b->next.load()) {
        const size_t used = b->used.load();
        for (size_t at = 0; at < used;) {
            const char *temp = b->bytes + at + 1;
            if (*temp != '\0')
                unlinkat(dir, temp, 0);
            at += 2 + static_cast<unsigned char>(b->bytes[at]);
            at += 2 + static_cast<unsigned char>(b->bytes[at]);
        }
    }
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
    return kLetters[b % 62];
}

} // namespace

void guard_standard_streams()
{
    // Reading side for 1 and 2 (writes fail with EBADF), writing side for 0
    // (reads fail).
    const int flags[] = {O_WRONLY, O_RDONLY, O_RDONLY};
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

void utf8_arguments(int &, char **&) {}

int open_read(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

long read_some(int fd, void *data, size_t size) { return read(fd, data, size); }

long write_some(int fd, const void *data, size_t size) { return write(fd, data, size); }

bool is_terminal(int fd) { return isatty(fd) == 1; }

void random_bytes(uint8_t *out, size_t size)
{
    for (size_t got = 0; got < size;) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure{"cannot read the random source: " + error_text(errno)};
        got += static_cast<size_t>(n);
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
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

size_t longest_name() { return NAME_MAX; }

Directory::Directory(const std::string &path, const std::string &option, bool create, bool follow)
    : path_(path), option_(option)
{
    if (create && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure{option + ": cannot create '" + path + "': " + error_text(errno)};
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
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
    if (fsync(fd_) != 0)
        fail("write", errno);
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0)
        fail("write", errno);
    const int fd = fd_;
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
        unlinkat(dir_.fd(), temp_.c_str(), 0);
    }
    temp_.clear();
    untrack(slot_);
    slot_ = -1;
    if (fsync(dir_.fd()) != 0 && errno != EINVAL)
        fail("create", errno);
}

TempFiles::TempFiles(const Directory &dir, const std::string &option) : dir_(dir), option_(option) {}

TempFiles::~TempFiles()
{
    if (fd_ >= 0)
        ::close(fd_);
    remove_all();
}

std::string TempFiles::shown(const std::string &target) const
{
    std::string shown(1, '\'');
    if (dir_.path() != ".")
        shown.append(dir_.path()).push_back('/');
    shown.append(target).push_back('\'');
    return shown;
}

int TempFiles::add(const std::string &target_name)
{
    if (target_name.size() > NAME_MAX)
        throw Failure{option_ + ": cannot create " + shown(target_name) + ": " + error_text(ENAMETOOLONG)};
    const size_t room = NAME_MAX - 8;
    const size_t stem = 1 + std::min(target_name.size(), room) + 1;
    const size_t record = 2 + stem + 6 + 2 + target_name.size();
    if (last_ == nullptr || TempNameBlock::kBytes - last_->used.load() < record) {
        auto *block = new TempNameBlock;
        if (last_ == nullptr) {
            first_ = block;
            g_files_dir.store(dir_.fd());
            g_files.store(block);
        } else {
            last_->next.store(block);
        }
        last_ = block;
    }
    const size_t at = last_->used.load();
    char *p = last_->bytes + at;
    p[0] = static_cast<char>(stem + 6);
    char *temp = p + 1;
    temp[0] = '.';
    std::memcpy(temp + 1, target_name.data(), stem - 2);
    temp[stem - 1] = '.';
    temp[stem + 6] = '\0';
    temp[stem + 7] = static_cast<char>(target_name.size());
    char *target = temp + stem + 8;
    std::memcpy(target, target_name.c_str(), target_name.size() + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = 0; i < 6; ++i)
            temp[stem + i] = random_letter();
        // Listed before it exists, so that an interrupt between the two
        // cannot leave it behind.
        last_->used.store(at + record);
        fd_ = openat(dir_.fd(), temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            last_at_ = at;
            ++count_;
            return fd_;
        }
        const int err = errno;
        last_->used.store(at);
        if (err != EEXIST)
            throw Failure{option_ + ": cannot create a file in '" + dir_.path() + "': " + error_text(err)};
    }
    throw Failure{option_ + ": cannot create a file in '" + dir_.path() + "': " + error_text(EEXIST)};
}

void TempFiles::close(unsigned mode)
{
    const char *temp = last_->bytes + last_at_ + 1;
    const std::string target(temp + static_cast<unsigned char>(temp[-1]) + 2);
    const int fd = fd_;
    fd_ = -1;
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        ::close(fd);
        throw Failure{option_ + ": cannot write " + shown(target) + ": " + error_text(err)};
    }
    if (!close_checked(fd))
        throw Failure{option_ + ": cannot write " + shown(target) + ": " + error_text(errno)};
}

void TempFiles::commit()
{
    if (count_ == 0)
        return;
    // One sync of the file system for every file, where a sync each cost
    // milliseconds per file.
    if (syncfs(dir_.fd()) != 0)
        throw Failure{option_ + ": cannot write the files in '" + dir_.path() + "': " + error_text(errno)};
    const int dir = dir_.fd();
    for (TempNameBlock *b = first_; b != nullptr; b = b->next.load()) {
        const size_t used = b->used.load();
        for (size_t at = 0; at < used;) {
            char *temp = b->bytes + at + 1;
            at += 2 + static_cast<unsigned char>(b->bytes[at]);
            const char *target = b->bytes + at + 1;
            at += 2 + static_cast<unsigned char>(b->bytes[at]);
            if (renameat2(dir, temp, dir, target, RENAME_NOREPLACE) != 0) {
                // File systems without RENAME_NOREPLACE: a hard link fails the
                // same way on an existing name.
                if (errno != EINVAL && errno != ENOSYS)
                    throw Failure{option_ + ": cannot create " + shown(target) + ": " + error_text(errno)};
                if (linkat(dir, temp, dir, target, 0) != 0)
                    throw Failure{option_ + ": cannot create " + shown(target) + ": " + error_text(errno)};
                unlinkat(dir, temp, 0);
            }
            temp[0] = '\0';
        }
    }
    if (fsync(dir) != 0 && errno != EINVAL)
        throw Failure{option_ + ": cannot create the files in '" + dir_.path() + "': " + error_text(errno)};
    remove_all();
}

void TempFiles::remove_all()
{
    g_files.store(nullptr);
    g_files_dir.store(-1);
    for (TempNameBlock *b = first_; b != nullptr;) {
        const size_t used = b->used.load();
        for (size_t at = 0; at < used;) {
            const char *temp = b->bytes + at + 1;
            if (*temp != '\0')
                unlinkat(dir_.fd(), temp, 0);
            at += 2 + static_cast<unsigned char>(b->bytes[at]);
            at += 2 + static_cast<unsigned char>(b->bytes[at]);
        }
        TempNameBlock *next = b->next.load();
        delete b;
        b = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
}

int anonymous_file()
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : P_tmpdir;
    const int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = dir + "/.talven.XXXXXX";
    const int made = mkostemp(name.data(), O_CLOEXEC);
    if (made >= 0)
        unlink(name.c_str());
    return made;
}

bool rewind(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

int open_in_place(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
}

bool close_checked(int fd)
{
    // After EINTR the descriptor is gone on Linux: retrying could close another.
    return close(fd) == 0 || errno == EINTR;
}

} // namespace platform
} // namespace talven_core
