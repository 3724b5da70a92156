// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The aes_ entry points, each against the same call made directly on the AES
// module: one ECB block; CBC and CFB128 over 1 KiB and 64 KiB, both
// directions, 128- and 256-bit keys; CFB128 in 5-byte calls; the key
// schedules for every size and direction.
#include <cstdlib>
#include <vector>

#include "common.h"

namespace {

constexpr unsigned char kKeyBytes[32] = {
    0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
    0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

enum class Dir { enc, dec };

const char *dir_name(Dir d) { return d == Dir::enc ? "enc" : "dec"; }

// A library context keyed for `bits` and `dir`, and the module's view of it
// for the references.
struct Keyed {
    qr_ctx *lib = nullptr;
    mbedtls_aes_context *ref = nullptr;

    Keyed(int bits, Dir dir)
    {
        lib = qr_new_ctx(kKeyBytes);
        if (lib == nullptr
            || (dir == Dir::enc ? aes_setkey_enc(lib, kKeyBytes, bits) : aes_setkey_dec(lib, kKeyBytes, bits)) != 0)
            std::abort();
        ref = bench::module_view(lib);
    }
};

// The contexts live for the whole program.
const Keyed &keyed(int bits, Dir dir)
{
    static const Keyed e128(128, Dir::enc), d128(128, Dir::dec), e256(256, Dir::enc), d256(256, Dir::dec);
    if (bits == 128)
        return dir == Dir::enc ? e128 : d128;
    return dir == Dir::enc ? e256 : d256;
}

int lib_mode(Dir d) { return d == Dir::enc ? QR_AES_ENCRYPT : QR_AES_DECRYPT; }
int ref_mode(Dir d) { return d == Dir::enc ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT; }

// Registers `name` and "ref/mbedtls_<name>", each running `body` with the
// library's or the module's call, and compares them.
template <class Body>
void add_pair(const std::string &name, std::int64_t bytes_per_op, Body body)
{
    for (const bool lib : {true, false}) {
        suite::add(lib ? name : "ref/mbedtls_" + name, [=](benchmark::State &state) {
            body(state, lib);
            if (bytes_per_op > 0)
                state.SetBytesProcessed(state.iterations() * bytes_per_op);
        });
    }
    suite::compare(name, "ref/mbedtls_" + name, 1.03);
}

void add_ecb(int bits, Dir dir)
{
    const std::string name = "aes_crypt_ecb/" + std::string(dir_name(dir)) + "/" + std::to_string(bits);
    add_pair(name, 16, [=](benchmark::State &state, bool lib) {
        const Keyed &k = keyed(bits, dir);
        unsigned char block[16] = {1, 2, 3};
        suite::timed(state, [&] {
            if (lib)
                benchmark::DoNotOptimize(aes_crypt_ecb(k.lib, lib_mode(dir), block, block));
            else
                benchmark::DoNotOptimize(mbedtls_aes_crypt_ecb(k.ref, ref_mode(dir), block, block));
            benchmark::ClobberMemory();
        });
    });
}

void add_cbc(int bits, Dir dir, int len)
{
    const std::string name = "aes_crypt_cbc/" + std::string(dir_name(dir)) + "/" + std::to_string(bits)
        + "/" + std::to_string(len);
    add_pair(name, len, [=](benchmark::State &state, bool lib) {
        const Keyed &k = keyed(bits, dir);
        std::vector<unsigned char> in(static_cast<std::size_t>(len), 0x5A), out(in.size());
        unsigned char iv[16] = {};
        suite::timed(state, [&] {
            if (lib)
                benchmark::DoNotOptimize(aes_crypt_cbc(k.lib, lib_mode(dir), len, iv, in.data(), out.data()));
            else
                benchmark::DoNotOptimize(mbedtls_aes_crypt_cbc(k.ref, ref_mode(dir), in.size(), iv,
                                                               in.data(), out.data()));
            benchmark::ClobberMemory();
        });
    });
}

// CFB128 uses the encryption schedule in both directions. `len` bytes per
// call, the stream (IV and offset) carried from call to call.
void add_cfb(int bits, Dir dir, int len, const std::string &size_name)
{
    const std::string name = "aes_crypt_cfb128/" + std::string(dir_name(dir)) + "/" + std::to_string(bits)
        + "/" + size_name;
    add_pair(name, len, [=](benchmark::State &state, bool lib) {
        const Keyed &k = keyed(bits, Dir::enc);
        std::vector<unsigned char> in(static_cast<std::size_t>(len), 0x5A), out(in.size());
        unsigned char iv[16] = {};
        int off = 0;
        std::size_t ref_off = 0;
        suite::timed(state, [&] {
            if (lib)
                benchmark::DoNotOptimize(
                    aes_crypt_cfb128(k.lib, lib_mode(dir), len, &off, iv, in.data(), out.data()));
            else
                benchmark::DoNotOptimize(mbedtls_aes_crypt_cfb128(k.ref, ref_mode(dir), in.size(),
                                                                  &ref_off, iv, in.data(), out.data()));
            benchmark::ClobberMemory();
        });
    });
}

// A context of its own for a key-schedule benchmark, which rewrites it.
struct Scratch {
    qr_ctx *lib = qr_new_ctx(kKeyBytes);
    mbedtls_aes_context *ref = lib != nullptr ? bench::module_view(lib) : (std::abort(), nullptr);

    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { qr_delete_ctx(lib); }
};

void add_setkey(int bits, Dir dir)
{
    const std::string name = std::string(dir == Dir::enc ? "aes_setkey_enc/" : "aes_setkey_dec/")
        + std::to_string(bits);
    add_pair(name, 0, [=](benchmark::State &state, bool lib) {
        const Scratch scratch;
        qr_ctx *c = scratch.lib;
        mbedtls_aes_context *ref = scratch.ref;
        const auto ubits = static_cast<unsigned>(bits);
        suite::timed(state, [&] {
            if (lib)
                benchmark::DoNotOptimize(dir == Dir::enc ? aes_setkey_enc(c, kKeyBytes, bits)
                                                         : aes_setkey_dec(c, kKeyBytes, bits));
            else
                benchmark::DoNotOptimize(dir == Dir::enc ? mbedtls_aes_setkey_enc(ref, kKeyBytes, ubits)
                                                         : mbedtls_aes_setkey_dec(ref, kKeyBytes, ubits));
            benchmark::ClobberMemory();
        });
    });

    // The control: the reference's very call, made from a call site of its
    // own. Its ratio to the reference is what identical work measures here
    // (the placement of the calling code alone), the floor below which a key
    // schedule's ratio says nothing.
    const std::string control = "control/mbedtls_" + name;
    suite::add(control, [=](benchmark::State &state) {
        const Scratch scratch;
        mbedtls_aes_context *ref = scratch.ref;
        const auto ubits = static_cast<unsigned>(bits);
        suite::timed(state, [&] {
            benchmark::DoNotOptimize(dir == Dir::enc ? mbedtls_aes_setkey_enc(ref, kKeyBytes, ubits)
                                                     : mbedtls_aes_setkey_dec(ref, kKeyBytes, ubits));
            benchmark::ClobberMemory();
        });
    });
    suite::compare(control, "ref/mbedtls_" + name);
}

} // namespace

void suite::register_block_cipher()
{
    for (const Dir dir : {Dir::enc, Dir::dec}) {
        for (const int bits : {128, 256}) {
            add_ecb(bits, dir);
            for (const int len : {1024, 65536}) {
                add_cbc(bits, dir, len);
                add_cfb(bits, dir, len, std::to_string(len));
            }
        }
        add_cfb(128, dir, 5, "5-byte-calls");
        for (const int bits : {128, 192, 256})
            add_setkey(bits, dir);
    }
}
