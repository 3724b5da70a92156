// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Preloaded into the companion by its tests (LD_PRELOAD) to make faults that a
// real machine rarely shows on demand:
//   TALVEN_SHIM_CLOSE_EIO=1      close() of a regular file open for writing
//                                fails with EIO (the descriptor is closed)
//   TALVEN_SHIM_NO_DEFAULT_KEY=1 qr_default_key is all zeros, as in a build
//                                made without a deployment key
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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
