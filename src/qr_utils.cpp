// The text form of a record.
#include <array>
#include <cstddef>
#include <cstring>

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

} // namespace

extern "C" {

void qr_code_to_hex(const qr_code *in, char *out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(in);
    for (std::size_t i = 0; i < QR_CODE_LEN; ++i)
        std::memcpy(out + 2 * i, &hex_pairs[2 * std::size_t{bytes[i]}], 2);
}

} // extern "C"
