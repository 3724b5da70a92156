// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Known-answer vectors for device firmware: regenerates docs/vectors.json from
// the library and checks every code with the independent oracle.
//   talven_vectors --check FILE   exit 0 when FILE equals the regenerated vectors
//   talven_vectors --write FILE   regenerate FILE
// Each case's plain record is built here from the record layout, not taken from
// the library, and the library's code must open to exactly that record.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"

namespace {

using oracle::Bytes48;
using oracle::Key;

// Builds the whole vectors text in memory and then either writes it or compares it with a file.
// cases() pairs each expected plain record with a function that calls the library; generate() runs
// those functions, opens each code with the oracle and compares it with the record. negatives()
// adds texts that a device must refuse, and generate() appends them. main() writes or compares
// only after every check has passed. The default-key case depends on qr_default_key, which
// generate() sets for the duration of its run.
constexpr const Key &kKeyA = oracle::kSampleKey;
constexpr const Key &kKeyB = oracle::kRampKey;
// The default key of the vectors (a deployment sets its own).
const Key kVectorDefaultKey = {0xde, 0xfa, 0x01, 0x7e, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

// One accepted code. plain and gen must stay independent, since generate() checks the library by
// comparing what gen produces with plain; filling plain from a library call would leave nothing
// checked.
struct Case {
    std::string kind;
    Key key;
    std::string args_json;
    Bytes48 plain;                                  // from the layout
    std::function<int(const qr_ctx *, char *)> gen; // the library's code
};

struct Access {
    const char *dt1, *dt2, *t1, *t2;
    uint16_t v[4];
};

qr_useracc user_record(const Access &a)
{
    qr_useracc u{};
    std::snprintf(u.datetime1, sizeof u.datetime1, "%s", a.dt1);
    std::snprintf(u.datetime2, sizeof u.datetime2, "%s", a.dt2);
    std::snprintf(u.time1, sizeof u.time1, "%s", a.t1);
    std::snprintf(u.time2, sizeof u.time2, "%s", a.t2);
    u.value1 = a.v[0];
    u.value2 = a.v[1];
    u.value3 = a.v[2];
    u.value4 = a.v[3];
    return u;
}

std::vector<Case> cases()
{
    std::vector<Case> c;
    for (uint32_t id : {7u, 0u, 0xFFFFFFFFu})
        c.push_back({"id4", kKeyA, "{\"id\": " + std::to_string(id) + "}", oracle::plain_header(id, 2, 0),
                     [id](const qr_ctx *x, char *o) { return qr_GenId4(x, id, o); }});
    for (uint64_t id : {515ull, 0x00FFFFFFFFFFFFFFull, 0x0001020304050607ull}) {
        // The header repeats the low 32 bits of the identifier, and bytes 10-16 hold all 56 bits,
        // low byte first. For 0x0001020304050607 the ident is 0x04050607 and the data read 07 06
        // 05 04 03 02 01.
        Bytes48 r = oracle::plain_header(static_cast<uint32_t>(id), 3, 7);
        for (int i = 0; i < 7; ++i)
            r[10 + i] = static_cast<uint8_t>(id >> (8 * i));
        c.push_back({"id7", kKeyB, "{\"id\": " + std::to_string(id) + "}", r,
                     [id](const qr_ctx *x, char *o) { return qr_GenId7(x, id, o); }});
    }
    struct Light { uint8_t mode; uint16_t value; uint8_t level; };
    // {2, 999, 1} passes a value that mode 3 would refuse; outside mode 3 it is ignored, so bytes
    // 12-13 stay zero although the JSON arguments still show 999.
    for (Light l : {Light{3, 250, 2}, Light{1, 0, 0}, Light{2, 999, 1}, Light{3, 500, 0}}) {
        Bytes48 r = oracle::plain_header(0x5A5A5A5A, 1, 0);
        r[10] = l.mode;
        r[11] = l.level;
        if (l.mode == 3) {
            r[12] = static_cast<uint8_t>(l.value);
            r[13] = static_cast<uint8_t>(l.value >> 8);
        }
        c.push_back({"light", kKeyA,
                     "{\"mode\": " + std::to_string(l.mode) + ", \"value\": " + std::to_string(l.value) +
                         ", \"level\": " + std::to_string(l.level) + "}",
                     r, [l](const qr_ctx *x, char *o) { return qr_GenLightConf(x, l.mode, l.value, l.level, o); }});
    }
    for (const Key &carried : {kKeyB, kKeyA}) {
        Bytes48 r = oracle::plain_header(0xA5A5A5A5, 0, 16);
        std::memcpy(&r[10], carried.data(), 16);
        c.push_back({"setkey", kKeyA, "{\"new_key\": \"" + oracle::to_hex(carried.data(), 16) + "\"}", r,
                     [carried](const qr_ctx *x, char *o) { return qr_GenSetAesKey(x, carried.data(), o); }});
    }
    {
        // gen reads qr_default_key when it is called, so this record matches only while generate()
        // has kVectorDefaultKey installed there.
        Bytes48 r = oracle::plain_header(0xA5A5A5A5, 0, 16);
        std::memcpy(&r[10], kVectorDefaultKey.data(), 16);
        c.push_back({"setdefaultkey", kKeyB,
                     "{\"default_key\": \"" + oracle::to_hex(kVectorDefaultKey.data(), 16) + "\"}", r,
                     [](const qr_ctx *x, char *o) { return qr_GenSetDefaultAesKey(x, o); }});
    }
    struct AccessCase { uint32_t ident; Access a; const char *record_hex; };
    // record_hex spells out day, month and year low byte first, then seconds, minutes, hours and a
    // zero byte. 2024 is 0x07E8, so 1 March 2024 is 01 03 E8 07, and 18:30:00 is 00 1E 12 00. The
    // second case has a date and time without leading zeros, which must parse all the same:
    // 1999-1-2T3:4:5 gives 02 01 CF 07 05 04 03 00.
    const AccessCase access[] = {
        {7, {"2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00", "18:30:00", {1, 258, 0, 65535}},
         "50525351 07000000 04 00 0103E807 00000800 1F0CE807 3B3B1700 00000800 001E1200"
         "0100 0201 0000 FFFF 0000 00000000"},
        {0xDEADBEEF, {"1999-1-2T3:4:5", "2100-02-28T00:00:00", "00:00:00", "23:59:59", {0, 0, 0, 0}},
         "50525351 EFBEADDE 04 00 0201CF07 05040300 1C023408 00000000 00000000 3B3B1700"
         "0000 0000 0000 0000 0000 00000000"},
    };
    for (const AccessCase &ac : access) {
        // Copies for the lambda below, which runs after this function has returned and its array
        // is gone. The pointers inside a stay valid because they point to string literals.
        const Access a = ac.a;
        const uint32_t ident = ac.ident;
        std::ostringstream args;
        args << "{\"ident\": " << ident << ", \"datetime1\": \"" << a.dt1 << "\", \"datetime2\": \""
             << a.dt2 << "\", \"time1\": \"" << a.t1 << "\", \"time2\": \"" << a.t2
             << "\", \"value1\": " << a.v[0] << ", \"value2\": " << a.v[1]
             << ", \"value3\": " << a.v[2] << ", \"value4\": " << a.v[3] << "}";
        c.push_back({"access", kKeyB, args.str(), oracle::record(ac.record_hex),
                     [a, ident](const qr_ctx *x, char *o) {
                         qr_useracc u = user_record(a);
                         return qr_GenAccess(x, ident, &u, o);
                     }});
    }
    return c;
}

// Negative cases for a device's acceptance rules: codes that a device must
// refuse, each with the number of the first rule it breaks. They are sealed
// here with the oracle (or taken from a code above and altered), and the
// oracle confirms the fact on which each expected reason rests.
struct Negative {
    int reason;
    std::string rule, what;
    Key key;         // the key the device holds
    std::string code; // the text handed to the device
};

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += {'\\', c};
        else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned char>(c));
            out += b;
        } else
            out += c;
    }
    return out + "\"";
}

bool negatives(std::vector<Negative> &out)
{
    // Stays true only while every expectation holds. A failed one is reported and the run goes on,
    // so one run shows all disagreements.
    bool ok = true;
    auto expect = [&ok](bool fact, const char *what) {
        if (!fact) {
            std::cerr << "negative case '" << what << "': the oracle disagrees\n";
            ok = false;
        }
    };
    auto seal = [](const Bytes48 &plain) { return oracle::seal_text(kKeyA, plain); };
    auto flip = [](std::string code, size_t byte, uint8_t mask) {
        // Works on the sealed bytes, not the digits: from hex, one XOR, back to hex. The result is
        // therefore valid text and reaches the rules behind the text checks.
        Bytes48 b = oracle::from_hex(code);
        b[byte] ^= mask;
        return oracle::to_hex(b);
    };
    // An access code for identifier 7 that the library makes under key A.
    auto access_code = [&expect](Access a, const char *what) {
        qr_useracc u = user_record(a);
        qr_ctx *ctx = qr_new_ctx(kKeyA.data());
        char text[QR_CODE_HEX_LEN];
        const bool made = ctx && qr_GenAccess(ctx, 7, &u, text) == QR_OK;
        qr_delete_ctx(ctx);
        expect(made, what);
        return oracle::text_of(text);
    };
    const Bytes48 id4 = oracle::plain_header(7, 2, 0);
    const std::string id4_code = seal(id4);

    // Rules 1 and 2: the text.
    out.push_back({1, "text length", "95 characters", kKeyA, id4_code.substr(0, 95)});
    out.push_back({1, "text length", "97 characters", kKeyA, id4_code + "0"});
    out.push_back({2, "text digit", "a G at position 0", kKeyA, "G" + id4_code.substr(1)});
    // A std::string made from a literal would end at the NUL, so it is built by count. 48 + 1 + 47
    // characters keep the length at 96, and only the digit rule is broken.
    out.push_back({2, "text digit", "a NUL at position 48", kKeyA,
                   id4_code.substr(0, 48) + std::string(1, '\0') + id4_code.substr(49)});

    // Rule 4 from the cipher: the wrong key, and one flipped bit in block 0.
    out.push_back({4, "magic", "sealed under another key", kKeyB, id4_code});
    expect(std::memcmp(oracle::open_code(kKeyB, id4_code).data(), "PRSQ", 4) != 0, "wrong key");
    // One byte in each block. Changing sealed block n garbles plain block n and flips the same bit
    // in block n + 1. Byte 5 thus destroys the magic; byte 20 garbles bytes 16-31 and flips a bit
    // of byte 36; byte 40 garbles only bytes 32-47.
    for (size_t byte : {5u, 20u, 40u}) {
        const std::string code = flip(id4_code, byte, 0x01);
        const Bytes48 p = oracle::open_code(kKeyA, code);
        const size_t block = byte / 16;
        if (block == 0) {
            out.push_back({4, "magic", "4-byte identifier 7, bit 0 of sealed byte 5 flipped", kKeyA, code});
            expect(std::memcmp(p.data(), "PRSQ", 4) != 0, "flip in block 0");
        } else {
            // The header is intact, so the garbled data block is what fails.
            out.push_back({11, "nonzero", "4-byte identifier 7, bit 0 of sealed byte " +
                                              std::to_string(byte) + " flipped", kKeyA, code});
            // The record's first 16 bytes must be unchanged, or an earlier rule could be the one
            // broken.
            expect(std::memcmp(p.data(), id4.data(), 16) == 0 &&
                       std::any_of(p.begin() + 16, p.end(), [](uint8_t b) { return b != 0; }),
                   "flip in block 1 or 2");
        }
    }
    {
        // Sealed bytes 18-19 altered so that value1 (plain bytes 34-35) reads
        // 1000 instead of 1: block 1 is garbled, and a reserved byte gives it away.
        const std::string made = access_code({"2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00",
                                                 "18:30:00", {1, 258, 0, 65535}},
                                                "access code");
        // Sealed byte n is XORed into plain byte n + 16, so masks 1 ^ 0xE8 and 0 ^ 0x03 turn plain
        // bytes 34-35 from 01 00 into E8 03, which is 1000.
        const std::string code = flip(flip(made, 18, 1 ^ 0xE8), 19, 0 ^ 0x03);
        const Bytes48 p = oracle::open_code(kKeyA, code);
        out.push_back({11, "nonzero", "access code, sealed bytes 18-19 edited: value1 reads 1000",
                       kKeyA, code});
        // Bytes 17, 25 and 29 are the zero bytes of three times and lie in the garbled block; at
        // least one must be nonzero. The fourth, byte 33, lies in block 2 and is untouched.
        expect(std::memcmp(p.data(), "PRSQ", 4) == 0 && p[34] == 0xE8 && p[35] == 0x03 &&
                   (p[17] | p[25] | p[29]) != 0,
               "access edit");
    }

    // Rules 4-11 on records sealed whole: one field broken in a valid record.
    const Bytes48 light = [] {
        Bytes48 r = oracle::plain_header(0x5A5A5A5A, 1, 0);
        r[10] = 3, r[11] = 2, r[12] = 0xFA;
        return r;
    }();
    const Bytes48 setkey = [] {
        Bytes48 r = oracle::plain_header(0xA5A5A5A5, 0, 16);
        std::memcpy(&r[10], kKeyB.data(), 16);
        return r;
    }();
    const Bytes48 id7 = [] {
        Bytes48 r = oracle::plain_header(515, 3, 7);
        r[10] = 0x03, r[11] = 0x02;
        return r;
    }();
    const Bytes48 access = oracle::record(
        "50525351 07000000 04 00 0103E807 00000800 1F0CE807 3B3B1700 00000800 001E1200"
        "0100 0201 0000 FFFF 0000 00000000");
    struct Edit {
        int reason;
        const char *rule, *what;
        const Bytes48 &base;
        size_t byte;
        uint8_t value;
    };
    // Each edit must leave the lower-numbered rules satisfied, or its reason would be wrong. Byte
    // 13 set to 1 makes the light value 0x01FA, which is 506 and over the limit of 500. Mode
    // changed from 3 to 1 leaves the value 250 where none may stand. Bytes 17 and 26 are the first
    // after the 7-byte identifier and the 16-byte key.
    const Edit edits[] = {
        {4, "magic", "4-byte identifier, byte 3 'q'", id4, 3, 'q'},
        {5, "type", "type 5", id4, 8, 5},
        {6, "len", "light configuration, len 4", light, 9, 4},
        {6, "len", "key change, len 0", setkey, 9, 0},
        {7, "ident", "key change, ident A4 A5 A5 A5", setkey, 4, 0xA4},
        {7, "ident", "light configuration, ident 5A 5A 5A 5B", light, 7, 0x5B},
        {7, "ident", "7-byte identifier, ident does not repeat bytes 10-13", id7, 5, 0x03},
        {8, "mode", "light mode 4", light, 10, 4},
        {9, "level", "light level 3", light, 11, 3},
        {10, "value", "light mode 3, value 506", light, 13, 0x01}, // 0x01FA
        {10, "value", "light mode 1 with a value", light, 10, 1},
        {11, "nonzero", "4-byte identifier, byte 47 is 1", id4, 47, 1},
        {11, "nonzero", "7-byte identifier, byte 17 is 1", id7, 17, 1},
        {11, "nonzero", "key change, byte 26 is 1", setkey, 26, 1},
        {11, "nonzero", "access, reserved byte 25 (zero byte of a time) is 1", access, 25, 1},
        {11, "nonzero", "access, reserved byte 42 is 1", access, 42, 1},
    };
    for (const Edit &e : edits) {
        Bytes48 r = e.base;
        r[e.byte] = e.value;
        out.push_back({e.reason, e.rule, e.what, kKeyA, seal(r)});
    }

    // Rule 12, asked for on its own: an access code that the library makes
    // from a month 13 passes rules 1-11.
    {
        const std::string code = access_code({"2024-13-01T08:00:00", "2024-12-31T23:59:59", "08:00:00",
                                                 "18:30:00", {1, 2, 3, 4}},
                                                "month 13");
        expect(oracle::open_code(kKeyA, code)[11] == 13, "month 13");
        out.push_back({12, "calendar", "access, datetime1 in month 13", kKeyA, code});
    }
    return ok;
}

// Builds the vectors text; returns false when a code does not open to its record.
bool generate(std::string &json)
{
    bool ok = true;
    std::ostringstream out;
    out << "{\n  \"description\": \"libtalven device-code vectors: plain 48-byte record and its "
           "96-character code, sealed with AES-128-CBC (zero IV) under key; negative: texts that a "
           "device refuses, with the number of the first acceptance rule broken\",\n"
        << "  \"default_key\": \"" << oracle::to_hex(kVectorDefaultKey.data(), 16) << "\",\n"
        << "  \"cases\": [\n";
    const oracle::DefaultKeyRestore restore; // until the function returns
    // The setdefaultkey case reads this global when its gen runs in the loop below, so the key has
    // to be in place before then; the expected record holds the same 16 bytes.
    std::memcpy(qr_default_key, kVectorDefaultKey.data(), 16);
    const auto all = cases();
    for (size_t i = 0; i < all.size(); ++i) {
        const Case &c = all[i];
        qr_ctx *ctx = qr_new_ctx(c.key.data());
        char text[QR_CODE_HEX_LEN];
        const int status = ctx ? c.gen(ctx, text) : -1;
        qr_delete_ctx(ctx);
        // text is read only on success; otherwise code is empty, and the condition below stops
        // before trying to open it.
        const std::string code(text, status == QR_OK ? QR_CODE_HEX_LEN : 0);
        if (status != QR_OK || oracle::open_code(c.key, code) != c.plain) {
            std::cerr << "case " << i << " (" << c.kind << " " << c.args_json
                      << "): the code does not open to the expected record\n";
            ok = false;
        }
        out << "    {\"kind\": \"" << c.kind << "\", \"key\": \"" << oracle::to_hex(c.key.data(), 16)
            << "\", \"args\": " << c.args_json << ",\n     \"plain\": \""
            << oracle::to_hex(c.plain.data(), c.plain.size()) << "\",\n     \"code\": \"" << code << "\"}"
            << (i + 1 < all.size() ? ",\n" : "\n");
    }
    out << "  ],\n  \"negative\": [\n";
    std::vector<Negative> neg;
    // negatives() stands first so that it runs, and fills neg, even when a case above has failed.
    ok = negatives(neg) && ok;
    for (size_t i = 0; i < neg.size(); ++i) {
        const Negative &n = neg[i];
        out << "    {\"reason\": " << n.reason << ", \"rule\": " << json_string(n.rule)
            << ", \"what\": " << json_string(n.what) << ", \"key\": \"" << oracle::to_hex(n.key.data(), 16)
            << "\",\n     \"code\": " << json_string(n.code) << "}" << (i + 1 < neg.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
    json = out.str();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::string(argv[1]) != "--check" && std::string(argv[1]) != "--write")) {
        std::cerr << "usage: talven_vectors --check|--write FILE\n";
        return 2;
    }
    std::string json;
    // Comes before the choice of mode, so --write never replaces the file with vectors that failed
    // the oracle.
    if (!generate(json))
        return 1;
    if (std::string(argv[1]) == "--write") {
        // Binary here and when reading back, so that line ends are not translated and the
        // comparison is byte for byte. The temporary stream is flushed and closed at the end of
        // the statement.
        std::ofstream(argv[2], std::ios::binary) << json;
        return 0;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    if (file.str() != json) {
        std::cerr << argv[2] << " differs from the vectors the library produces now "
                  << "(regenerate with --write after a deliberate change of the wire format)\n";
        return 1;
    }
    // Counts the accepted cases only; the negative ones are compared but not counted.
    std::cout << "vectors match (" << cases().size() << " cases)\n";
    return 0;
}
