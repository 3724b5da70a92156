// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The process and file operations of platform.h on Linux and other POSIX
// systems.
#include "platform.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pwd.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include "errors.h"

// fchmodat2 (Linux 6.6), which the system's headers may predate: the same
// number on these architectures.
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define TALVEN_SYS_FCHMODAT2 452
#endif

extern char **environ;

namespace talven_core {
namespace platform {

namespace {

std::string error_text(int err) { return std::strerror(err); }

// Flattens a stat result into the system-neutral Entry. A regular file with st_mode 0100640 gives
// regular true, mode 0640, shared_read true from the group read bit and shared_write false. The
// 07777 mask keeps setuid, setgid and sticky along with the permission bits.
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

// Repeats a call that a signal interrupted: -1 with errno EINTR.
template <typename Call> auto uninterrupted(Call call)
{
    // errno means something only after a negative result, so it is tested second. The call runs
    // afresh on each turn; any other failure returns at once with errno intact for the caller.
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// Null until set_interrupt_cleanup() stores a function. It is volatile because on_interrupt()
// reads it from a signal handler, outside the normal flow of the program.
void (*volatile g_cleanup)() = nullptr;

extern "C" void on_interrupt(int sig)
{
    if (g_cleanup != nullptr)
        g_cleanup();
    // With the default action restored, raise() makes the parent see a death by this signal rather
    // than an ordinary exit. The signal is blocked while its handler runs, so it takes effect when
    // the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void guard_standard_streams()
{
    // Reading side for 1 and 2 (writes fail with EBADF), writing side for 0
    // (reads fail).
    const int flags[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    // Goes upwards because open() returns the lowest free descriptor: with 0 taken and 1 closed,
    // the open yields 1 itself and needs no dup2().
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

bool Error::exists() const { return code == EEXIST; }

std::string Error::text() const { return error_text(static_cast<int>(code)); }

// errno as an Error: 0 when `ok`.
Error error_unless(bool ok) { return Error{ok ? 0ul : static_cast<unsigned long>(errno)}; }

bool close_checked(int fd)
{
    // After EINTR the descriptor is gone on Linux: retrying could close another.
    return close(fd) == 0 || errno == EINTR;
}

Error File::close()
{
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again, even when
    // the close reports an error.
    fd_ = -1;
    return error_unless(close_checked(fd));
}

File open_read(const std::string &path) { return File(open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

long read_some(int fd, void *data, size_t size)
{
    return uninterrupted([&] { return read(fd, data, size); });
}

bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = uninterrupted([&] { return write(fd, p, size); });
        if (n < 0)
            return false;
        // A partial write moves on by what was taken: if 4 of 10 bytes go out, the next call gets
        // the remaining 6.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

void random_bytes(uint8_t *out, size_t size)
{
    // getrandom() may return fewer bytes than asked for, so the loop goes on from `got` until the
    // buffer is full. Flag 0 makes it wait until the kernel's source is initialised.
    for (size_t got = 0; got < size;) {
        const ssize_t n = uninterrupted([&] { return getrandom(out + got, size - got, 0); });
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
    // Needed besides the zero core limit: Linux does not apply that limit when cores are piped to
    // a program, and this flag also stops other unprivileged processes of the user from attaching
    // with ptrace.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw Failure{"cannot make the process undumpable: " + error_text(errno)};
}

void watch_interrupts()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    // Every signal that ends a process by default and that a user or a
    // session sends: the one handler runs once, whichever comes first.
    const int stops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1};
    sigemptyset(&sa.sa_mask);
    for (int sig : stops)
        sigaddset(&sa.sa_mask, sig);
    // A closed pipe or socket (a reader gone, a token server lost) is an
    // error of the write that meets it (EPIPE), reported as any other.
    signal(SIGPIPE, SIG_IGN);
    for (int sig : stops) {
        struct sigaction old;
        // An interrupt ignored by whoever started us stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

// One socket both ways: writes to it never raise SIGPIPE (MSG_NOSIGNAL), and
// shutting down its writing side is the helper's end of input.
Helper::Helper(const char *argument)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Failure{"cannot start the renderer: " + error_text(errno)};
    to_ = File(ends[0]);
    const File theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        throw Failure{"cannot start the renderer: out of memory"};
    // Standard streams 0, 1 and 2 are always taken (guard_standard_streams),
    // so the socket's descriptor is none of them.
    int err = posix_spawn_file_actions_adddup2(&actions, theirs.fd(), 0);
    if (err == 0)
        err = posix_spawn_file_actions_adddup2(&actions, theirs.fd(), 1);
    if (err == 0)
        err = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    if (err == 0)
        err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    char *const args[] = {const_cast<char *>("talven"), const_cast<char *>(argument), nullptr};
    // The executable by its name: an emulator (qemu-user) shows a program its
    // own executable there, but /proc/self/exe itself is the emulator. One
    // removed since it started is still there by /proc/self/exe.
    std::string exe(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
    exe.resize(length > 0 && static_cast<size_t>(length) < exe.size() ? static_cast<size_t>(length) : 0);
    if (exe.empty() || exe.ends_with(" (deleted)") || ::access(exe.c_str(), X_OK) != 0)
        exe = "/proc/self/exe";
    pid_t pid = -1;
    if (err == 0)
        err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        throw Failure{"cannot start the renderer: " + error_text(err)};
    process_ = pid;
}

Helper::~Helper()
{
    if (process_ < 0)
        return;
    kill(static_cast<pid_t>(process_), SIGKILL);
    int status = 0;
    uninterrupted([&] { return waitpid(static_cast<pid_t>(process_), &status, 0); });
}

bool Helper::send(const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = uninterrupted([&] { return ::send(to_.fd(), p, size, MSG_NOSIGNAL); });
        if (n < 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

long Helper::receive(void *data, size_t size) { return read_some(to_.fd(), data, size); }

std::string Helper::finish()
{
    if (process_ < 0)
        return "it was not started";
    if (to_)
        shutdown(to_.fd(), SHUT_WR);
    int status = 0;
    const pid_t pid = static_cast<pid_t>(process_);
    const pid_t done = uninterrupted([&] { return waitpid(pid, &status, 0); });
    process_ = -1;
    to_ = File();
    if (done != pid)
        return "cannot wait for it: " + error_text(errno);
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? std::string() : "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char *name = strsignal(WTERMSIG(status));
        return "killed by signal " + std::to_string(WTERMSIG(status)) +
               (name != nullptr ? " (" + std::string(name) + ")" : "");
    }
    return "ended with status " + std::to_string(status);
}

void prepare_helper()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw Failure{"cannot drop privileges: " + error_text(errno)};
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
#endif
}

Entry look(const std::string &path)
{
    struct stat st;
    // Whatever makes lstat() fail, the result is a default Entry with `exists` false; the cause is
    // not in it.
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
    // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives
    // 0644, one of 077 gives 0600.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

size_t longest_name() { return NAME_MAX; }

std::string join(const std::string &dir, const std::string &name)
{
    return dir == "." ? name : dir + "/" + name;
}

Directory::Directory(const std::string &path, const std::string &option, bool create, bool follow) : path_(path)
{
    bool made = false;
    if (create) {
        made = mkdir(path.c_str(), 0777) == 0;
        if (!made && errno != EEXIST)
            throw Failure{option + ": cannot create '" + path + "': " + error_text(errno)};
    }
    // What is opened is what the caller checks: a directory that someone
    // else made in the meantime shows its owner and mode here.
    file_ = File(open(path.c_str(), O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC));
    if (!file_) {
        // A link to a directory fails as "not a directory": say what it is.
        const int err = errno;
        struct stat st;
        const bool link = !follow && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        throw Failure{option + ": cannot open the directory '" + path + "': " +
                      (link ? std::string("it is a symbolic link; name the directory itself") : error_text(err))};
    }
    if (made) {
        // Its name is durable before anything is written into it.
        const size_t slash = path.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const File up(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up || fsync(up.fd()) != 0)
            throw Failure{option + ": cannot create '" + path + "': " + error_text(errno)};
    }
}

Entry Directory::look(const std::string &name) const
{
    struct stat st;
    if (fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return entry_of(st);
}

Entry Directory::self() const { return platform::look(fd()); }

File create_private(const Directory &dir, const char *name, Error &error)
{
    File file(openat(dir.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Taken straight after the open, before another call can change errno.
    error = error_unless(static_cast<bool>(file));
    return file;
}

Error set_mode(const File &file, unsigned mode)
{
    // fchmod() ignores the umask, unlike the mode given to open(), so `mode` must already be the
    // final one, as new_file_mode() returns it.
    return error_unless(fchmod(file.fd(), static_cast<mode_t>(mode)) == 0);
}

Error set_mode(const Directory &dir, const char *name, unsigned mode)
{
#ifdef TALVEN_SYS_FCHMODAT2
    // One call where the kernel has it (Linux 6.6): a link is refused, not
    // followed. Else the file is opened without following a link, and its
    // descriptor changed.
    static std::atomic<bool> no_fchmodat2{false};
    if (!no_fchmodat2.load(std::memory_order_relaxed)) {
        if (syscall(TALVEN_SYS_FCHMODAT2, dir.fd(), name, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0)
            return {};
        if (errno != ENOSYS && errno != EPERM)
            return error_unless(false);
        // EPERM as well: what some sandboxes answer for a call they do not know.
        no_fchmodat2.store(true, std::memory_order_relaxed);
    }
#endif
    const File file(openat(dir.fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return error_unless(false);
    return set_mode(file, mode);
}

Error sync(const File &file) { return error_unless(fsync(file.fd()) == 0); }

Error sync_volume(const Directory &dir) { return error_unless(syncfs(dir.fd()) == 0); }

Error sync_names(const Directory &dir)
{
    // EINVAL: a file system that has nothing to sync for a directory.
    return error_unless(fsync(dir.fd()) == 0 || errno == EINVAL);
}

Error rename(const Directory &dir, const char *from, const char *to, bool replace)
{
    if (replace)
        return error_unless(renameat(dir.fd(), from, dir.fd(), to) == 0);
    // The kernel checks for `to` and renames in one step, so a file created there by another
    // process in the meantime is not replaced.
    if (renameat2(dir.fd(), from, dir.fd(), to, RENAME_NOREPLACE) == 0)
        return {};
    // File systems without RENAME_NOREPLACE: a hard link fails the same way on
    // an existing name.
    if (errno != EINVAL && errno != ENOSYS)
        return error_unless(false);
    if (linkat(dir.fd(), from, dir.fd(), to, 0) != 0)
        return error_unless(false);
    // Only reached once `to` names the data: until here both names refer to the same file, so
    // stopping between the two calls loses nothing.
    unlinkat(dir.fd(), from, 0);
    return {};
}

// A bare system call on a descriptor and a C string: it allocates nothing and takes no lock, which
// a signal handler requires.
void remove(const Directory &dir, const char *name) { unlinkat(dir.fd(), name, 0); }

void set_interrupt_cleanup(void (*cleanup)()) { g_cleanup = cleanup; }

// The list changes in an order that a signal handler can read at any step.
void hold_interrupts() {}
void release_interrupts() {}

File anonymous_file()
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : P_tmpdir;
    // O_TMPFILE makes a file that never has a name; with it, O_EXCL forbids giving it one later
    // through a link.
    File file(open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600));
    // These three errors mean the kernel or file system lacks O_TMPFILE, and only they lead to the
    // named fallback. Others, such as a full disk, return the empty File with errno set.
    if (file || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return file;
    std::string name = dir + "/.talven.XXXXXX";
    // mkostemp() writes the chosen letters over the X's in `name`, so the unlink() below removes
    // the real file; its data lives on until the descriptor is closed.
    File made(mkostemp(name.data(), O_CLOEXEC));
    if (made)
        unlink(name.c_str());
    return made;
}

bool rewind(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

File open_in_place(const std::string &path)
{
    // Without O_CREAT a missing target is an error, not a new file. O_TRUNC has no effect on a
    // terminal or a FIFO.
    return File(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
}

std::string local_date_time()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm));
}

std::string utc_date_time()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm));
}

std::string user_name()
{
    for (const char *name : {"USER", "LOGNAME"})
        if (const char *v = std::getenv(name); v != nullptr && *v != '\0')
            return v;
    if (const passwd *pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return {};
}

std::string host_name()
{
    char name[256] = {0};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

} // namespace platform
} // namespace talven_core
