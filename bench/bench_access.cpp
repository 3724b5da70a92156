// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The access code and the access-record conversion, against their references:
// the four scans that the conversion makes, called directly, plus (for the
// code) the AES module's CBC call on 48 bytes and the text form.
#include <cstdio>
#include <cstring>

#include "common.h"

namespace {

// Registers two references built from direct calls and the two library functions set against them,
// all on one fixed access record. Each benchmark makes its own copy of that record outside the
// timed body. The report pairs figures by name after the runs and leaves out a pair when either is
// absent, so the strings given to add and compare must stay identical.
qr_useracc user_record()
{
    qr_useracc u{};
    std::strcpy(u.datetime1, "2024-03-01T08:00:00");
    std::strcpy(u.datetime2, "2024-12-31T18:30:00");
    std::strcpy(u.time1, "07:45:00");
    std::strcpy(u.time2, "19:15:30");
    u.value1 = 1;
    u.value2 = 2;
    u.value3 = 3;
    u.value4 = 4;
    return u;
}

// The four scans of one record, as a caller would make them directly.
int scan4(const qr_useracc &u)
{
    // The scans share these six slots and overwrite each other's values; the summed return values
    // can reach 6 + 6 + 3 + 3 = 18, one per argument filled.
    unsigned v[6];
    int n = std::sscanf(u.datetime1, DATETIMEFORMAT, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    n += std::sscanf(u.datetime2, DATETIMEFORMAT, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    n += std::sscanf(u.time1, TIMEFORMAT, &v[0], &v[1], &v[2]);
    n += std::sscanf(u.time2, TIMEFORMAT, &v[0], &v[1], &v[2]);
    benchmark::DoNotOptimize(v);
    return n;
}

} // namespace

void suite::register_access()
{
    suite::add("ref/sscanf4", [](benchmark::State &state) {
        const qr_useracc u = user_record();
        suite::timed(state, [&] { benchmark::DoNotOptimize(scan4(u)); });
    });
    suite::add("ref/sscanf4+cbc48+text", [](benchmark::State &state) {
        const qr_useracc u = user_record();
        unsigned char sealed[QR_CODE_LEN];
        char text[QR_CODE_HEX_LEN];
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(scan4(u));
            // The CBC call overwrites iv with the last cipher block, so it is zeroed again for
            // each code. The bytes sealed are the shared plain record, not the scanned values: the
            // reference matches the work, not the content.
            unsigned char iv[16] = {};
            benchmark::DoNotOptimize(mbedtls_aes_crypt_cbc(bench::module_view(bench::ctx()), MBEDTLS_AES_ENCRYPT,
                                                           QR_CODE_LEN, iv,
                                                           reinterpret_cast<const unsigned char *>(&bench::plain_record()),
                                                           sealed));
            qr_code_to_hex(reinterpret_cast<const qr_code *>(sealed), text);
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });

    suite::add("qr_useracc_to_configacc", [](benchmark::State &state) {
        qr_useracc u = user_record();
        qr_configacc c;
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(qr_useracc_to_configacc(&u, &c));
            benchmark::DoNotOptimize(c);
            benchmark::ClobberMemory();
        });
    });
    suite::compare("qr_useracc_to_configacc", "ref/sscanf4");

    suite::add("qr_GenAccess", [](benchmark::State &state) {
        qr_useracc u = user_record();
        char text[QR_CODE_HEX_LEN];
        std::uint32_t n = 0;
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(qr_GenAccess(bench::ctx(), n++, &u, text));
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        });
    });
    // At 300 ns for the reference, 324 ns gives 1.08 and meets the target, while 336 ns gives 1.12
    // and is listed as missed.
    suite::compare("qr_GenAccess", "ref/sscanf4+cbc48+text", 1.10);
}
