// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Internal: the AES module's one-time set-up, finished before any key schedule
// that the library runs.
#pragma once

#include <mbedtls/aes.h>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <pthread.h>
#endif

namespace talven {

// mbed TLS, in its default configuration, fills its AES tables during the first
// key schedule of the process and keeps its CPU-feature test in plain static
// variables, without synchronisation: threads that make their first key
// schedules at the same moment race there. One throwaway key schedule, run
// exactly once under a thread-safe one-time initialisation on first use
// (nothing runs at load time), finishes that set-up: every thread that gets
// past aes_ready() sees it complete, and later calls only check that it is done.
inline void throwaway_key_schedule()
{
    static const unsigned char zero_key[16] = {};
    mbedtls_aes_context scratch;
    mbedtls_aes_init(&scratch);
    (void)mbedtls_aes_setkey_enc(&scratch, zero_key, 128);
    mbedtls_aes_free(&scratch);
}

#if defined(_WIN32)

// The system's one-time initialisation: a function-local static would bring the
// thread library of the tool chain, and its per-thread callbacks, into the DLL.
inline BOOL CALLBACK run_throwaway_key_schedule(PINIT_ONCE, PVOID, PVOID *)
{
    throwaway_key_schedule();
    return TRUE;
}

inline void aes_ready()
{
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT; // constant-initialised
    (void)InitOnceExecuteOnce(&once, run_throwaway_key_schedule, nullptr, nullptr);
}

#else

// pthread_once rather than a function-local static: the latter needs the C++
// runtime's guard functions, which a C program that links the static library
// does not bring.
inline void run_throwaway_key_schedule()
{
    throwaway_key_schedule();
}

inline void aes_ready()
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    (void)pthread_once(&once, run_throwaway_key_schedule);
}

#endif

} // namespace talven
