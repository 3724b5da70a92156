// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The light code's arguments against the accepted sets: mode 1 or 2 with any
// value, mode 3 with a value of 100 to 500, each with a level of 0 to 2, gives
// status 0 and a code that opens to exactly the record of those arguments;
// everything else gives status 2 and leaves the buffer untouched. The buffer
// ends at a guard page, so no call writes past character 96.
#include "fuzz_support.h"
#include "guard.h"
#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto mode = in.take<std::uint8_t>();
    const auto value = in.take<std::uint16_t>();
    const auto level = in.take<std::uint8_t>();

    const bool accepted = (mode == 1 || mode == 2 || (mode == 3 && value >= 100 && value <= 500))
                          && level <= 2;

    static guard::Guarded out(QR_CODE_HEX_LEN);
    out.reset(QR_CODE_HEX_LEN, 0x23);
    const auto before = out.bytes();
    const int status = qr_GenLightConf(fuzz::shared_ctx(), mode, value, level, out.chars());
    FUZZ_CHECK(out.front_intact());

    if (!accepted) {
        FUZZ_CHECK(status == QR_ERR_PARAM);
        FUZZ_CHECK(out.bytes() == before);
        return 0;
    }
    FUZZ_CHECK(status == QR_OK);
    oracle::Key key;
    std::memcpy(key.data(), fuzz::kKey, key.size());
    const auto plain = oracle::open_code(key, std::string_view(out.chars(), QR_CODE_HEX_LEN));
    oracle::Bytes48 expected{};
    std::memcpy(expected.data(), "PRSQ\x5A\x5A\x5A\x5A", 8);
    expected[8] = QR_TYPE_LIGHT;
    expected[10] = mode;
    expected[11] = level;
    if (mode == 3) {
        expected[12] = static_cast<std::uint8_t>(value);
        expected[13] = static_cast<std::uint8_t>(value >> 8);
    }
    FUZZ_CHECK(plain == expected);
    return 0;
}
