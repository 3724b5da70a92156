// The text form of a record and the access-record conversion.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "le_store.h"
#include "talven.h"

namespace {

// Two uppercase hex characters for every byte value, high nibble first.
constexpr std::array<char, 512> make_hex_pairs()
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> t{};
    for (std::size_t b = 0; b < 256; ++b) {
        t[2 * b] = digits[b >> 4];
        t[2 * b + 1] = digits[b & 15];
    }
    return t;
}

constexpr std::array<char, 512> hex_pairs = make_hex_pairs();

std::uint8_t low8(unsigned v)
{
    return static_cast<std::uint8_t>(v);
}

// qr_time: second, minute, hour, 0.
void store_time(unsigned char *out, unsigned hour, unsigned minute, unsigned second)
{
    out[0] = low8(second);
    out[1] = low8(minute);
    out[2] = low8(hour);
    out[3] = 0;
}

// Terminates the field in its last byte, scans it with the format that
// DATETIMEFORMAT points at now and, on exactly six values, stores the
// qr_datetime: day, month, year (16-bit), then the qr_time.
bool convert_datetime(char (&field)[20], unsigned char *out)
{
    field[sizeof field - 1] = '\0';
    unsigned year, month, day, hour, minute, second;
    if (std::sscanf(field, DATETIMEFORMAT, &year, &month, &day, &hour, &minute, &second) != 6)
        return false;
    out[0] = low8(day);
    out[1] = low8(month);
    talven::store_le16(out + 2, static_cast<std::uint16_t>(year));
    store_time(out + 4, hour, minute, second);
    return true;
}

// As above for a time of day, with TIMEFORMAT and three values.
bool convert_time(char (&field)[9], unsigned char *out)
{
    field[sizeof field - 1] = '\0';
    unsigned hour, minute, second;
    if (std::sscanf(field, TIMEFORMAT, &hour, &minute, &second) != 3)
        return false;
    store_time(out, hour, minute, second);
    return true;
}

} // namespace

extern "C" {

void qr_code_to_hex(const qr_code *in, char *out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(in);
    for (std::size_t i = 0; i < QR_CODE_LEN; ++i)
        std::memcpy(out + 2 * i, &hex_pairs[2 * std::size_t{bytes[i]}], 2);
}

int qr_useracc_to_configacc(qr_useracc *user, qr_configacc *config)
{
    if (user == nullptr || config == nullptr)
        return QR_ERR_PARAM;
    // Every config byte is stored through this view, multi-byte fields
    // little-endian; a field's bytes are written only once it has scanned.
    auto *out = reinterpret_cast<unsigned char *>(config);
    if (!convert_datetime(user->datetime1, out + offsetof(qr_configacc, datetime1))
        || !convert_datetime(user->datetime2, out + offsetof(qr_configacc, datetime2))
        || !convert_time(user->time1, out + offsetof(qr_configacc, time1))
        || !convert_time(user->time2, out + offsetof(qr_configacc, time2)))
        return QR_ERR_PARAM;
    talven::store_le16(out + offsetof(qr_configacc, value1), user->value1);
    talven::store_le16(out + offsetof(qr_configacc, value2), user->value2);
    talven::store_le16(out + offsetof(qr_configacc, value3), user->value3);
    talven::store_le16(out + offsetof(qr_configacc, value4), user->value4);
    talven::store_le16(out + offsetof(qr_configacc, reserved), 0);
    return QR_OK;
}

} // extern "C"
