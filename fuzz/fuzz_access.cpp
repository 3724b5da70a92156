// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The access-record conversion and the access generator on arbitrary 66-byte
// user records. Checked on every input:
//  - the result is 0 or 2, and it is what a plain scan of the four fields,
//    field by field, gives;
//  - the config record holds exactly the bytes of the fields scanned so far
//    (all 34 on success) and keeps its old bytes everywhere else;
//  - the user record changes only in the terminator bytes of the fields reached;
//  - nothing before, behind or outside the two records is touched (guard pages);
//  - the access code of the same record has the same result and opens to the
//    header and the converted record, or leaves the text buffer untouched.
// Input: 66 bytes of user record, then the identifier word (4 bytes) and the
// former contents of the config record (34 bytes).
#include <cstdio>

#include "fuzz_support.h"
#include "guard.h"
#include "oracle.h"

namespace {

constexpr std::size_t kUser = sizeof(qr_useracc);
constexpr std::size_t kConfig = sizeof(qr_configacc);

struct Outcome {
    int status = QR_OK;
    std::uint8_t user[kUser];
    std::uint8_t config[kConfig];
};

void put_time(std::uint8_t *out, unsigned hour, unsigned minute, unsigned second)
{
    out[0] = static_cast<std::uint8_t>(second);
    out[1] = static_cast<std::uint8_t>(minute);
    out[2] = static_cast<std::uint8_t>(hour);
    out[3] = 0;
}

// The conversion as documented, scanning copies of the fields with the two
// default formats.
Outcome expected(const std::uint8_t *user, const std::uint8_t *config)
{
    Outcome o;
    std::memcpy(o.user, user, kUser);
    std::memcpy(o.config, config, kConfig);
    struct Field { std::size_t at, len, config_at; bool datetime; };
    for (const Field f : {Field{0, 20, 0, true}, Field{20, 20, 8, true}, Field{40, 9, 16, false},
                          Field{49, 9, 20, false}}) {
        o.user[f.at + f.len - 1] = 0;
        char text[20];
        std::memcpy(text, o.user + f.at, f.len);
        unsigned v[6];
        std::uint8_t *out = o.config + f.config_at;
        if (f.datetime) {
            if (std::sscanf(text, "%4u-%2u-%2uT%2u:%2u:%2u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
                o.status = QR_ERR_PARAM;
                return o;
            }
            out[0] = static_cast<std::uint8_t>(v[2]);
            out[1] = static_cast<std::uint8_t>(v[1]);
            out[2] = static_cast<std::uint8_t>(v[0]);
            out[3] = static_cast<std::uint8_t>(v[0] >> 8);
            put_time(out + 4, v[3], v[4], v[5]);
        } else {
            if (std::sscanf(text, "%2u:%2u:%2u", &v[0], &v[1], &v[2]) != 3) {
                o.status = QR_ERR_PARAM;
                return o;
            }
            put_time(out, v[0], v[1], v[2]);
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint16_t value;
        std::memcpy(&value, user + 58 + 2 * i, 2);
        o.config[24 + 2 * i] = static_cast<std::uint8_t>(value);
        o.config[25 + 2 * i] = static_cast<std::uint8_t>(value >> 8);
    }
    o.config[32] = o.config[33] = 0;
    return o;
}

bool same(const guard::Guarded &buf, const std::uint8_t *bytes)
{
    return std::memcmp(buf.data(), bytes, buf.size()) == 0 && buf.front_intact();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < kUser)
        return -1;
    fuzz::Input in(data, size);
    std::uint8_t user_bytes[kUser], config_bytes[kConfig];
    in.bytes(user_bytes, kUser);
    const auto ident = in.take<std::uint32_t>();
    in.bytes(config_bytes, kConfig);
    const Outcome want = expected(user_bytes, config_bytes);

    // The conversion on its own.
    static guard::Guarded user(kUser), config(kConfig), user2(kUser), out(QR_CODE_HEX_LEN);
    user.reset(user_bytes, kUser);
    config.reset(config_bytes, kConfig);
    const int status = qr_useracc_to_configacc(user.as<qr_useracc>(), config.as<qr_configacc>());
    FUZZ_CHECK(status == QR_OK || status == QR_ERR_PARAM);
    FUZZ_CHECK(status == want.status);
    FUZZ_CHECK(same(user, want.user));
    FUZZ_CHECK(same(config, want.config));

    // The generator on top of it.
    user2.reset(user_bytes, kUser);
    out.reset(QR_CODE_HEX_LEN, 0x23);
    const auto untouched = out.bytes();
    const int gen_status = qr_GenAccess(fuzz::shared_ctx(), ident, user2.as<qr_useracc>(), out.chars());
    FUZZ_CHECK(gen_status == want.status);
    FUZZ_CHECK(same(user2, want.user));
    FUZZ_CHECK(out.front_intact());
    if (gen_status != QR_OK) {
        FUZZ_CHECK(out.bytes() == untouched);
        return 0;
    }
    oracle::Key key;
    std::memcpy(key.data(), fuzz::kKey, key.size());
    const auto plain = oracle::open_code(key, std::string_view(out.chars(), QR_CODE_HEX_LEN));
    oracle::Bytes48 record{};
    std::memcpy(record.data(), "PRSQ", 4);
    for (int i = 0; i < 4; ++i)
        record[4 + i] = static_cast<std::uint8_t>(ident >> (8 * i));
    record[8] = QR_TYPE_ACCESS;
    std::memcpy(record.data() + 10, want.config, kConfig);
    FUZZ_CHECK(plain == record);
    return 0;
}
