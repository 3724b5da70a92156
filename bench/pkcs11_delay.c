/* SPDX-License-Identifier: Apache-2.0 */
/* Copyright 2026 The libtalven authors */
/*
 * A PKCS#11 module that stands for a token across a network: it forwards every
 * call to the module named by TALVEN_DELAY_MODULE, and waits TALVEN_DELAY_US
 * microseconds (default 1000) before each encryption and decryption call, as
 * a round trip would. For bench/token_speed.sh only; never installed.
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <p11-kit/pkcs11.h>

static CK_FUNCTION_LIST_PTR real;
static CK_FUNCTION_LIST wrapped;
static long delay_us = 1000;

static void round_trip(void)
{
    struct timespec t = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0) {
    }
}

static CK_RV d_EncryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
{
    round_trip();
    return real->C_EncryptInit(s, m, k);
}
static CK_RV d_Encrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR on)
{
    round_trip();
    return real->C_Encrypt(s, in, n, out, on);
}
static CK_RV d_EncryptUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR on)
{
    round_trip();
    return real->C_EncryptUpdate(s, in, n, out, on);
}
static CK_RV d_EncryptFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR out, CK_ULONG_PTR on)
{
    round_trip();
    return real->C_EncryptFinal(s, out, on);
}
static CK_RV d_DecryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
{
    round_trip();
    return real->C_DecryptInit(s, m, k);
}
static CK_RV d_Decrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR on)
{
    round_trip();
    return real->C_Decrypt(s, in, n, out, on);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (real == NULL) {
        const char *path = getenv("TALVEN_DELAY_MODULE");
        const char *us = getenv("TALVEN_DELAY_US");
        void *lib = path != NULL ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
        CK_C_GetFunctionList get = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
        if (get == NULL || get(&real) != CKR_OK)
            return CKR_GENERAL_ERROR;
        if (us != NULL)
            delay_us = atol(us);
        wrapped = *real;
        wrapped.C_EncryptInit = d_EncryptInit;
        wrapped.C_Encrypt = d_Encrypt;
        wrapped.C_EncryptUpdate = d_EncryptUpdate;
        wrapped.C_EncryptFinal = d_EncryptFinal;
        wrapped.C_DecryptInit = d_DecryptInit;
        wrapped.C_Decrypt = d_Decrypt;
    }
    *list = &wrapped;
    return CKR_OK;
}
