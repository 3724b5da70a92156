// Known-answer vectors for device firmware: regenerates docs/vectors.json from
// the library and checks every code with the independent oracle.
//   talven_vectors --check FILE   exit 0 when FILE equals the regenerated vectors
//   talven_vectors --write FILE   regenerate FILE
// Each case's plain record is built here from the record layout, not taken from
// the library, and the library's code must open to exactly that record.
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

constexpr const Key &kKeyA = oracle::kSampleKey;
constexpr const Key &kKeyB = oracle::kRampKey;
// The default key of the vectors (a deployment sets its own).
const Key kVectorDefaultKey = {0xde, 0xfa, 0x01, 0x7e, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

// The common header of a plain record.
Bytes48 header(uint32_t ident, uint8_t type, uint8_t len)
{
    Bytes48 r{};
    std::memcpy(r.data(), "PRSQ", 4);
    for (int i = 0; i < 4; ++i)
        r[4 + i] = static_cast<uint8_t>(ident >> (8 * i));
    r[8] = type;
    r[9] = len;
    return r;
}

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
        c.push_back({"id4", kKeyA, "{\"id\": " + std::to_string(id) + "}", header(id, 2, 0),
                     [id](const qr_ctx *x, char *o) { return qr_GenId4(x, id, o); }});
    for (uint64_t id : {515ull, 0x00FFFFFFFFFFFFFFull, 0x0001020304050607ull}) {
        Bytes48 r = header(static_cast<uint32_t>(id), 3, 7);
        for (int i = 0; i < 7; ++i)
            r[10 + i] = static_cast<uint8_t>(id >> (8 * i));
        c.push_back({"id7", kKeyB, "{\"id\": " + std::to_string(id) + "}", r,
                     [id](const qr_ctx *x, char *o) { return qr_GenId7(x, id, o); }});
    }
    struct Light { uint8_t mode; uint16_t value; uint8_t level; };
    for (Light l : {Light{3, 250, 2}, Light{1, 0, 0}, Light{2, 999, 1}, Light{3, 500, 0}}) {
        Bytes48 r = header(0x5A5A5A5A, 1, 0);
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
        Bytes48 r = header(0xA5A5A5A5, 0, 16);
        std::memcpy(&r[10], carried.data(), 16);
        c.push_back({"setkey", kKeyA, "{\"new_key\": \"" + oracle::to_hex(carried.data(), 16) + "\"}", r,
                     [carried](const qr_ctx *x, char *o) { return qr_GenSetAesKey(x, carried.data(), o); }});
    }
    {
        Bytes48 r = header(0xA5A5A5A5, 0, 16);
        std::memcpy(&r[10], kVectorDefaultKey.data(), 16);
        c.push_back({"setdefaultkey", kKeyB,
                     "{\"default_key\": \"" + oracle::to_hex(kVectorDefaultKey.data(), 16) + "\"}", r,
                     [](const qr_ctx *x, char *o) { return qr_GenSetDefaultAesKey(x, o); }});
    }
    struct AccessCase { uint32_t ident; Access a; const char *record_hex; };
    const AccessCase access[] = {
        {7, {"2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00", "18:30:00", {1, 258, 0, 65535}},
         "50525351 07000000 04 00 0103E807 00000800 1F0CE807 3B3B1700 00000800 001E1200"
         "0100 0201 0000 FFFF 0000 00000000"},
        {0xDEADBEEF, {"1999-1-2T3:4:5", "2100-02-28T00:00:00", "00:00:00", "23:59:59", {0, 0, 0, 0}},
         "50525351 EFBEADDE 04 00 0201CF07 05040300 1C023408 00000000 00000000 3B3B1700"
         "0000 0000 0000 0000 0000 00000000"},
    };
    for (const AccessCase &ac : access) {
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

// Builds the vectors text; returns false when a code does not open to its record.
bool generate(std::string &json)
{
    bool ok = true;
    std::ostringstream out;
    out << "{\n  \"description\": \"libtalven device-code vectors: plain 48-byte record and its "
           "96-character code, sealed with AES-128-CBC (zero IV) under key\",\n"
        << "  \"default_key\": \"" << oracle::to_hex(kVectorDefaultKey.data(), 16) << "\",\n"
        << "  \"cases\": [\n";
    const oracle::DefaultKeyRestore restore; // until the function returns
    std::memcpy(qr_default_key, kVectorDefaultKey.data(), 16);
    const auto all = cases();
    for (size_t i = 0; i < all.size(); ++i) {
        const Case &c = all[i];
        qr_ctx *ctx = qr_new_ctx(c.key.data());
        char text[QR_CODE_HEX_LEN];
        const int status = ctx ? c.gen(ctx, text) : -1;
        qr_delete_ctx(ctx);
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
    if (!generate(json))
        return 1;
    if (std::string(argv[1]) == "--write") {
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
    std::cout << "vectors match (" << cases().size() << " cases)\n";
    return 0;
}
