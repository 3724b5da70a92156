// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Preloaded into the companion by its tests (LD_PRELOAD) to make faults that a
// real machine rarely shows on demand:
//   TALVEN_SHIM_CLOSE_EIO=1      close() of a regular file open for writing
//                                fails with EIO (the descriptor is closed)
//   TALVEN_SHIM_NO_DEFAULT_KEY=1 qr_default_key is all zeros, as in a build
//                                made without a deployment key
//   TALVEN_SHIM_FREED=HEX[,HEX]  every heap block is searched as it is freed for
//                                each secret (its bytes, its hex text in either
//                                case); a find prints one line "freed: HEX" on
//                                standard error and the secret is searched no
//                                more
//   TALVEN_SHIM_RENDERER_CRASH=N in the companion's renderer (the process
//                                started with --internal-renderer), the Nth
//                                write() to standard output (its Nth answer)
//                                ends it with SIGSEGV before it is written
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int enabled(const char *name)
{
    const char *v = getenv(name);
    return v != NULL && strcmp(v, "1") == 0;
}

__attribute__((constructor)) static void zero_default_key(void)
{
    if (!enabled("TALVEN_SHIM_NO_DEFAULT_KEY"))
        return;
    unsigned char *key = (unsigned char *)dlsym(RTLD_DEFAULT, "qr_default_key");
    if (key != NULL)
        memset(key, 0, 16);
}

static long renderer_crash_at; // 0: never

__attribute__((constructor)) static void watch_renderer(void)
{
    const char *v = getenv("TALVEN_SHIM_RENDERER_CRASH");
    if (v == NULL)
        return;
    char args[4096];
    const int fd = open("/proc/self/cmdline", O_RDONLY);
    if (fd < 0)
        return;
    const ssize_t n = read(fd, args, sizeof args - 1);
    close(fd);
    if (n <= 0)
        return;
    args[n] = '\0';
    // The arguments, each ended by a NUL: the second is the renderer's one.
    const size_t first = strlen(args) + 1;
    if (first < (size_t)n && strcmp(args + first, "--internal-renderer") == 0)
        renderer_crash_at = strtol(v, NULL, 10);
}

ssize_t write(int fd, const void *data, size_t size)
{
    static ssize_t (*real_write)(int, const void *, size_t);
    static long writes;
    if (real_write == NULL)
        *(void **)&real_write = dlsym(RTLD_NEXT, "write");
    if (fd == 1 && renderer_crash_at > 0 && ++writes == renderer_crash_at)
        raise(SIGSEGV);
    return real_write(fd, data, size);
}

int close(int fd)
{
    static int (*real_close)(int);
    if (real_close == NULL)
        *(void **)&real_close = dlsym(RTLD_NEXT, "close");
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    const int fails = enabled("TALVEN_SHIM_CLOSE_EIO") && flags != -1 && (flags & O_ACCMODE) != O_RDONLY &&
                      fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int result = real_close(fd);
    if (fails) {
        errno = EIO;
        return -1;
    }
    return result;
}

// The secrets free() looks for: each as its bytes and as hex text.
enum { kMaxSecrets = 4, kMaxBytes = 64 };
static struct {
    const char *name;
    size_t name_len;
    unsigned char forms[3][2 * kMaxBytes];
    size_t sizes[3];
    int found;
} secrets[kMaxSecrets];
static int secret_count;

static int hex_value(int c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

__attribute__((constructor)) static void read_secrets(void)
{
    const char *list = getenv("TALVEN_SHIM_FREED");
    while (list != NULL && *list != '\0' && secret_count < kMaxSecrets) {
        const char *end = strchr(list, ',');
        const size_t n = end != NULL ? (size_t)(end - list) : strlen(list);
        if (n >= 2 && n % 2 == 0 && n / 2 <= kMaxBytes) {
            int good = 1;
            for (size_t i = 0; i < n / 2 && good; ++i) {
                const int hi = hex_value(list[2 * i]), lo = hex_value(list[2 * i + 1]);
                good = hi >= 0 && lo >= 0;
                static const char lower[] = "0123456789abcdef", upper[] = "0123456789ABCDEF";
                secrets[secret_count].forms[0][i] = (unsigned char)(hi * 16 + lo);
                secrets[secret_count].forms[1][2 * i] = (unsigned char)lower[hi & 15];
                secrets[secret_count].forms[1][2 * i + 1] = (unsigned char)lower[lo & 15];
                secrets[secret_count].forms[2][2 * i] = (unsigned char)upper[hi & 15];
                secrets[secret_count].forms[2][2 * i + 1] = (unsigned char)upper[lo & 15];
            }
            if (good) {
                secrets[secret_count].name = list;
                secrets[secret_count].name_len = n;
                secrets[secret_count].sizes[0] = n / 2;
                secrets[secret_count].sizes[1] = secrets[secret_count].sizes[2] = n;
                ++secret_count;
            }
        }
        list = end != NULL ? end + 1 : NULL;
    }
}

// glibc's own free(), reached without dlsym(), which may itself free.
extern void __libc_free(void *);

void free(void *p)
{
    if (p != NULL && secret_count > 0) {
        const size_t size = malloc_usable_size(p);
        for (int s = 0; s < secret_count; ++s) {
            if (secrets[s].found)
                continue;
            for (int f = 0; f < 3; ++f) {
                if (memmem(p, size, secrets[s].forms[f], secrets[s].sizes[f]) != NULL) {
                    secrets[s].found = 1;
                    // write(): no allocation inside free().
                    (void)!write(STDERR_FILENO, "freed: ", 7);
                    (void)!write(STDERR_FILENO, secrets[s].name, secrets[s].name_len);
                    (void)!write(STDERR_FILENO, "\n", 1);
                    break;
                }
            }
        }
    }
    __libc_free(p);
}
