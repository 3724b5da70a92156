// Internal: the AES module's one-time set-up, finished before any key schedule
// that the library runs.
#pragma once

#include <mbedtls/aes.h>

namespace talven {

// mbed TLS, in its default configuration, fills its AES tables during the first
// key schedule of the process and keeps its CPU-feature test in plain static
// variables, without synchronisation: threads that make their first key
// schedules at the same moment race there. Here one throwaway key schedule runs
// under the thread-safe initialisation of a function-local static, on first use
// (nothing runs at load time); every thread that gets past this call sees that
// set-up complete, and later calls only check that it is done.
inline void aes_ready()
{
    static const bool ready = [] {
        static const unsigned char zero_key[16] = {};
        mbedtls_aes_context scratch;
        mbedtls_aes_init(&scratch);
        (void)mbedtls_aes_setkey_enc(&scratch, zero_key, 128);
        mbedtls_aes_free(&scratch);
        return true;
    }();
    (void)ready;
}

} // namespace talven
