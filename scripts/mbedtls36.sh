#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The whole suite against mbed TLS 3.6, the long-term branch that current
# distributions ship: Debian 13's source package built as a shared library
# (scripts/mbedtls-build.sh, kept in build-deps/ between runs), the library,
# decoder, companion, Python package and benchmarks built against it in
# build-mbedtls36/, and ctest there: the same vectors and interposition tests
# as the 2.28 build. The companion must name 3.6 as the mbed TLS it runs with.
source "$(dirname "$0")/common.sh"
scripts/install-deps.sh build test cli bench sheet
prefix=$PWD/build-deps/mbedtls36
scripts/mbedtls-build.sh "$prefix" 3.6 shared
configure build-mbedtls36 -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=ON -DTALVEN_BUILD_EXAMPLES=ON \
    -DTALVEN_BUILD_CLI=ON -DTALVEN_BUILD_BENCH=ON \
    -DMbedTLS_INCLUDE_DIR="$prefix/include" -DMbedTLS_CRYPTO_LIBRARY="$prefix/lib/libmbedcrypto.so"
cmake --build build-mbedtls36
# Every program that links mbed TLS loads 3.6's library, not the system's 2.28.
for f in build-mbedtls36/libtalven.so build-mbedtls36/cli/talven; do
    ldd "$f" | grep -q "libmbedcrypto.so.16 => $prefix/lib/" ||
        { echo "mbedtls36: $f does not load mbed TLS 3.6:" >&2; ldd "$f" >&2; exit 1; }
done
build-mbedtls36/cli/talven --version | grep -qx "mbed TLS 3\.6\.[0-9]*" ||
    { echo "mbedtls36: talven --version does not name 3.6" >&2; build-mbedtls36/cli/talven --version >&2; exit 1; }
# Left out here, run by the test leg on the shipped build: the hardening gate
# (this tree's run paths name the private mbed TLS folder, which CMake pads
# with an empty entry) and the safety test that runs the companion as another
# user (who may not reach that private folder).
ctest --test-dir build-mbedtls36 --output-on-failure -j "$(nproc)" -E '^(hardening|cli_safety)$'
