// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The process and file operations of platform.h on Windows. Names are UTF-8
// inside the companion and UTF-16 at the system's wide calls, so names in any
// script work whatever the code page. A file's privacy is its access list:
// "mode 0600" is an access list that lets only the file's owner in.
#include "platform.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <memory>
#include <vector>

#include "errors.h"

// The C runtime's descriptor calls (its <io.h>, which the companion's own io.h
// hides from this folder) and its parser of the wide command line.
extern "C" {
intptr_t __cdecl _get_osfhandle(int fd);
int __cdecl _open_osfhandle(intptr_t handle, int flags);
int __cdecl _setmode(int fd, int mode);
int __cdecl _close(int fd);
int __cdecl _dup2(int from, int to);
int __cdecl _read(int fd, void *data, unsigned int size);
int __cdecl _write(int fd, const void *data, unsigned int size);
__int64 __cdecl _lseeki64(int fd, __int64 offset, int origin);
struct TalvenStartupInfo {
    int newmode;
};
int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int glob, TalvenStartupInfo *info);
}

namespace talven_core {
namespace platform {

namespace {

// ---- text and errors --------------------------------------------------------

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0)
        throw UsageError{"'" + text + "' is not valid UTF-8"};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t *text)
{
    const int size = static_cast<int>(std::wcslen(text));
    if (size == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        throw UsageError{"the command line holds text that is not valid UTF-16"};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, out.data(), n, nullptr, nullptr);
    return out;
}

// The errno value of a Windows error, where the cause has one: messages then
// read the same on both systems.
int errno_of(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return 0;
    }
}

std::string error_text(DWORD code)
{
    if (const int err = errno_of(code))
        return std::strerror(err);
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out;
    if (n != 0 && text != nullptr) {
        std::wstring w(text, n);
        while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.' || w.back() == L' '))
            w.pop_back();
        try {
            out = narrow(w.c_str());
        } catch (const UsageError &) {
        }
    }
    LocalFree(text);
    return out.empty() ? "Windows error " + std::to_string(code) : out;
}

// Sets errno from the thread's last Windows error (EIO when it has no
// counterpart) and returns -1.
int fail_with_last_error()
{
    const int err = errno_of(GetLastError());
    errno = err != 0 ? err : EIO;
    return -1;
}

constexpr const char *kLinkText = "it is a link or junction (a reparse point); name the file itself";

// ---- handles ----------------------------------------------------------------

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A C runtime descriptor (binary) owning `h`; -1 with errno set.
int descriptor_of(HANDLE h, int flags)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

// A handle on the name itself (a final link is not followed), for looking at.
HANDLE open_for_look(const std::wstring &path)
{
    return CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// ---- accounts and access lists -----------------------------------------------

// The user that runs the companion (a TOKEN_USER).
const std::vector<uint8_t> &current_user()
{
    static const std::vector<uint8_t> user = [] {
        std::vector<uint8_t> buffer;
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return buffer;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            buffer.clear();
        CloseHandle(token);
        return buffer;
    }();
    return user;
}

PSID current_sid()
{
    const std::vector<uint8_t> &user = current_user();
    return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid;
}

bool same_sid(PSID a, PSID b) { return a != nullptr && b != nullptr && EqualSid(a, b); }

// Owner, SYSTEM and the Administrators may reach every file anyway; anyone
// else an access list lets in counts as "others".
void access_of(HANDLE h, Entry &e)
{
    PSID owner = nullptr;
    ACL *acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        e.owned = true;
        e.mode = 0600;
        return;
    }
    e.owned = same_sid(owner, current_sid());
    if (!e.owned && owner != nullptr && IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
        // What an elevated administrator makes belongs to the Administrators.
        BOOL member = FALSE;
        e.owned = CheckTokenMembership(nullptr, owner, &member) && member;
    }
    if (acl == nullptr) {
        // No access list at all: everyone may do everything.
        e.shared_read = e.shared_write = true;
    } else {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID system = nullptr, administrators = nullptr;
        AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &administrators);
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void *entry = nullptr;
            if (!GetAce(acl, i, &entry))
                continue;
            const auto *header = static_cast<const ACE_HEADER *>(entry);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
                continue;
            auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            PSID who = &allowed->SidStart;
            if (same_sid(who, owner) || same_sid(who, current_sid()) || same_sid(who, system) ||
                same_sid(who, administrators))
                continue;
            if (allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))
                e.shared_read = true;
            if (allowed->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL))
                e.shared_write = true;
        }
        FreeSid(system);
        FreeSid(administrators);
    }
    LocalFree(descriptor);
    e.mode = 0600u | (e.shared_read ? 044u : 0u) | (e.shared_write ? 022u : 0u);
}

Entry entry_of(HANDLE h, bool with_access)
{
    Entry e;
    e.exists = true;
    if (GetFileType(h) != FILE_TYPE_DISK)
        return e; // a console, a pipe or a device
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return e;
    const DWORD a = info.dwFileAttributes;
    e.link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    e.directory = !e.link && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.regular = !e.link && !e.directory;
    e.device = info.dwVolumeSerialNumber;
    e.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    e.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (with_access)
        access_of(h, e);
    return e;
}

// An access list that lets only the running user in, inheriting nothing.
class OwnerOnly {
public:
    OwnerOnly()
    {
        PSID sid = current_sid();
        if (sid == nullptr)
            throw Failure{"cannot find the user running the companion: " + error_text(GetLastError())};
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        ACL *acl = reinterpret_cast<ACL *>(acl_.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            throw Failure{"cannot make an access list: " + error_text(GetLastError())};
        attributes_.lpSecurityDescriptor = &descriptor_;
    }
    SECURITY_ATTRIBUTES *attributes() { return &attributes_; }

private:
    std::vector<uint8_t> acl_;
    SECURITY_DESCRIPTOR descriptor_;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// ---- the interrupt ---------------------------------------------------------------

SRWLOCK g_interrupt_lock = SRWLOCK_INIT;
void (*g_cleanup)() = nullptr;
UINT g_console_code_page = 0;

void restore_console() { SetConsoleOutputCP(g_console_code_page); }

BOOL WINAPI on_console_stop(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // The lock stays held: nothing is renamed into place any more.
    AcquireSRWLockExclusive(&g_interrupt_lock);
    if (g_cleanup != nullptr)
        g_cleanup();
    if (g_console_code_page != 0)
        restore_console();
    // The status a shell reports for a run stopped by SIGINT.
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
}

// A crash ends the process at once: no error dialog, and no dump of its
// memory (which may hold a key) by the error reporting service.
LONG WINAPI on_crash(EXCEPTION_POINTERS *)
{
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

std::string join(const std::string &dir, const std::string &name)
{
    if (dir.empty() || dir == ".")
        return name;
    const char last = dir.back();
    return last == '/' || last == '\\' || last == ':' ? dir + name : dir + "\\" + name;
}

// ---- the process ------------------------------------------------------------

void guard_standard_streams()
{
    // Binary streams and files: a line ends as the output says, never with an
    // added carriage return.
    _fmode = _O_BINARY;
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) == -1) {
            // Missing (a program started without a console): the null device,
            // the wrong way round, so that a write fails and is reported.
            const int opened = _wopen(L"NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
            if (opened >= 0 && opened != fd) {
                _dup2(opened, fd);
                _close(opened);
            }
        }
        _setmode(fd, _O_BINARY);
    }
    // A console shows the UTF-8 output as text; its code page comes back at exit.
    const UINT page = GetConsoleOutputCP();
    if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_console_code_page = page;
        std::atexit(restore_console);
    }
}

void utf8_arguments(int &argc, char **&argv)
{
    int count = 0;
    wchar_t **wargv = nullptr, **wenv = nullptr;
    TalvenStartupInfo info{0};
    if (__wgetmainargs(&count, &wargv, &wenv, 0, &info) != 0 || wargv == nullptr)
        return;
    // Kept until the process ends, as argv is.
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    texts.clear();
    pointers.clear();
    for (int i = 0; i < count; ++i)
        texts.push_back(narrow(wargv[i]));
    for (std::string &t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

void protect_process()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(on_crash);
}

void watch_interrupts() { SetConsoleCtrlHandler(on_console_stop, TRUE); }

// ---- a helper process ---------------------------------------------------------

// Two pipes; the child inherits its ends of them and the null device, and no
// other handle (the handle list of its start-up information).
Helper::Helper(const char *argument)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0))
        throw Failure{"cannot start the renderer: " + error_text(GetLastError())};
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        const DWORD err = GetLastError();
        CloseHandle(in_read);
        CloseHandle(in_write);
        throw Failure{"cannot start the renderer: " + error_text(err)};
    }
    // Our ends stay here; owned by descriptors from now on.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    to_ = File(descriptor_of(in_write, _O_WRONLY));
    from_ = File(descriptor_of(out_read, _O_RDONLY));
    const HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
    std::vector<wchar_t> exe(32768);
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    std::wstring command = L"\"" + std::wstring(exe.data(), length) + L"\" " + wide(argument);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> room(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room.data());
    HANDLE handles[] = {in_read, out_write, null};
    BOOL ok = null != INVALID_HANDLE_VALUE && length > 0 && length < exe.size() &&
              InitializeProcThreadAttributeList(list, 1, 0, &size);
    const bool made_list = ok;
    if (ok)
        ok = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                       nullptr);
    PROCESS_INFORMATION pi{};
    if (ok) {
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in_read;
        si.StartupInfo.hStdOutput = out_write;
        si.StartupInfo.hStdError = null;
        si.lpAttributeList = list;
        ok = CreateProcessW(exe.data(), command.data(), nullptr, nullptr, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr, &si.StartupInfo, &pi);
    }
    const DWORD err = GetLastError();
    if (made_list)
        DeleteProcThreadAttributeList(list);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (null != INVALID_HANDLE_VALUE)
        CloseHandle(null);
    if (!ok)
        throw Failure{"cannot start the renderer: " + error_text(err)};
    CloseHandle(pi.hThread);
    process_ = reinterpret_cast<intptr_t>(pi.hProcess);
}

Helper::~Helper()
{
    if (process_ == -1)
        return;
    const HANDLE h = reinterpret_cast<HANDLE>(process_);
    TerminateProcess(h, 1);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

bool Helper::send(const void *data, size_t size) { return to_ && write_all(to_.fd(), data, size); }

long Helper::receive(void *data, size_t size) { return read_some(from_.fd(), data, size); }

std::string Helper::finish()
{
    if (process_ == -1)
        return "it was not started";
    to_ = File(); // its end of input
    const HANDLE h = reinterpret_cast<HANDLE>(process_);
    process_ = -1;
    DWORD code = 1;
    const bool waited = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code);
    CloseHandle(h);
    if (!waited)
        return "cannot wait for it";
    if (code == 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, code > 0xFFFF ? "exit status 0x%08lX" : "exit status %lu",
                  static_cast<unsigned long>(code));
    return text;
}

void prepare_helper() {}

// ---- what is at a path ------------------------------------------------------

Entry look(const std::string &path)
{
    const HANDLE h = open_for_look(wide(path));
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const Entry e = entry_of(h, true);
    CloseHandle(h);
    return e;
}

Entry look(int fd)
{
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    return entry_of(h, true);
}

unsigned new_file_mode() { return 0644; }

size_t longest_name() { return 255; }

// ---- reading and writing descriptors ------------------------------------------

bool Error::exists() const { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

std::string Error::text() const { return error_text(static_cast<DWORD>(code)); }

namespace {
Error last_error() { return Error{GetLastError()}; }
} // namespace

bool close_checked(int fd) { return _close(fd) == 0; }

Error File::close()
{
    const int fd = fd_;
    fd_ = -1;
    return _close(fd) == 0 ? Error{} : Error{ERROR_WRITE_FAULT};
}

File open_read(const std::string &path)
{
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return File(fail_with_last_error());
    return File(descriptor_of(h, _O_RDONLY));
}

long read_some(int fd, void *data, size_t size)
{
    return _read(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}

bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const int n = _write(fd, p, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
        if (n < 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool is_terminal(int fd)
{
    DWORD mode;
    return GetConsoleMode(handle_of(fd), &mode) != 0;
}

void random_bytes(uint8_t *out, size_t size)
{
    if (size > ULONG_MAX ||
        !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw Failure{"cannot read the system's random source (BCryptGenRandom)"};
}

// ---- writing ----------------------------------------------------------------

Directory::Directory(const std::string &path, const std::string &option, bool create, bool follow)
    : path_(path)
{
    const std::wstring name = wide(path);
    if (create && !CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw Failure{option + ": cannot create '" + path + "': " + error_text(GetLastError())};
    // Held open without delete sharing: the folder cannot be renamed, removed
    // or swapped for a junction while the run writes into it.
    const HANDLE h = CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw Failure{option + ": cannot open the directory '" + path + "': " + error_text(GetLastError())};
    const Entry e = entry_of(h, false);
    if (!e.directory) {
        CloseHandle(h);
        throw Failure{option + ": cannot open the directory '" + path + "': " +
                      (e.link ? std::string(kLinkText) : std::strerror(ENOTDIR))};
    }
    file_ = File(descriptor_of(h, _O_RDONLY));
    if (!file_)
        throw Failure{option + ": cannot open the directory '" + path + "': " + std::strerror(errno)};
}

Entry Directory::look(const std::string &name) const { return platform::look(join(path_, name)); }

Entry Directory::self() const { return platform::look(fd()); }

File create_private(const Directory &dir, const char *name, Error &error)
{
    // Private, as a key file stays; shared for deletion, so that Ctrl+C
    // removes it while it is open.
    OwnerOnly owner_only;
    const std::wstring path = wide(join(dir.path(), name));
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_DELETE,
                                 owner_only.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error();
        return File();
    }
    File file(descriptor_of(h, _O_WRONLY));
    if (!file) {
        DeleteFileW(path.c_str());
        error = Error{ERROR_TOO_MANY_OPEN_FILES};
    }
    return file;
}

Error set_mode(const File &file, unsigned mode)
{
    // A file that is not private takes the access list of its folder.
    if ((mode & 077) == 0)
        return {};
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        return last_error();
    return Error{SetSecurityInfo(handle_of(file.fd()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 &empty, nullptr)};
}

Error set_mode(const Directory &dir, const char *name, unsigned mode)
{
    if ((mode & 077) == 0)
        return {};
    const HANDLE h = CreateFileW(wide(join(dir.path(), name)).c_str(), READ_CONTROL | WRITE_DAC,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    const File file(descriptor_of(h, _O_RDONLY));
    if (!file)
        return Error{ERROR_TOO_MANY_OPEN_FILES};
    return set_mode(file, mode);
}

Error sync(const File &file) { return FlushFileBuffers(handle_of(file.fd())) ? Error{} : last_error(); }

// There is no sync of a whole volume's files for a user (kSyncsVolume).
Error sync_volume(const Directory &) { return {}; }

// Renames are written through (rename()).
Error sync_names(const Directory &) { return {}; }

Error rename(const Directory &dir, const char *from, const char *to, bool replace)
{
    // Write-through: the new name is on the disk when the call returns.
    const std::wstring old_path = wide(join(dir.path(), from)), new_path = wide(join(dir.path(), to));
    return MoveFileExW(old_path.c_str(), new_path.c_str(),
                       (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)
               ? Error{}
               : last_error();
}

void remove(const Directory &dir, const char *name)
{
    try {
        DeleteFileW(wide(join(dir.path(), name)).c_str()); // opened with FILE_SHARE_DELETE
    } catch (const UsageError &) {
    }
}

void set_interrupt_cleanup(void (*cleanup)()) { g_cleanup = cleanup; }

void hold_interrupts() { AcquireSRWLockExclusive(&g_interrupt_lock); }

void release_interrupts() { ReleaseSRWLockExclusive(&g_interrupt_lock); }

File anonymous_file()
{
    // In the user's temporary folder, private, removed by the system when it
    // is closed (or the process ends).
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        return File(fail_with_last_error());
    OwnerOnly owner_only;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".talven.XXXXXX";
        random_letters(name.data() + 8, 6);
        const std::wstring path = folder + wide(name);
        const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                     owner_only.attributes(), CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return File(descriptor_of(h, _O_RDWR));
        if (!last_error().exists())
            return File(fail_with_last_error());
    }
    errno = EEXIST;
    return File();
}

bool rewind(int fd) { return GetFileType(handle_of(fd)) == FILE_TYPE_DISK && _lseeki64(fd, 0, SEEK_SET) == 0; }

File open_in_place(const std::string &path)
{
    // The name itself, never what a link points to.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return File(fail_with_last_error());
    const Entry e = entry_of(h, false);
    if (e.link || e.directory) {
        CloseHandle(h);
        errno = EACCES;
        return File();
    }
    if (e.regular && !SetEndOfFile(h)) {
        const int fd = fail_with_last_error();
        CloseHandle(h);
        return File(fd);
    }
    return File(descriptor_of(h, _O_WRONLY));
}

std::string local_date_time()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &t);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm));
}

std::string utc_date_time()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_s(&tm, &t);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm));
}

std::string user_name()
{
    const char *v = std::getenv("USERNAME");
    return v != nullptr ? v : "";
}

std::string host_name()
{
    const char *v = std::getenv("COMPUTERNAME");
    return v != nullptr ? v : "";
}

} // namespace platform
} // namespace talven_core
