#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Builds the library, its tests and examples with Clang 14 and sanitizers, and
# runs the whole test suite; the first finding stops the program and fails it.
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer
#                                 (and LeakSanitizer); also builds the fuzz
#                                 targets and runs their seed corpora
#   scripts/sanitize.sh thread    ThreadSanitizer, over an mbed TLS built with
#                                 ThreadSanitizer as well (build-tsan-deps/), so
#                                 that races inside the AES module are seen too
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: sanitize.sh address|thread}
case $kind in
    address) dir=build-asan; options=(-DTALVEN_SANITIZE=address,undefined -DTALVEN_FUZZ=ON) ;;
    thread)  dir=build-tsan; options=(-DTALVEN_SANITIZE=thread) ;;
    *) echo "sanitize.sh: unknown kind '$kind' (address or thread)" >&2; exit 2 ;;
esac

scripts/install-deps.sh build test cli clang
source scripts/sanitizer-env.sh

# ThreadSanitizer sees only what is instrumented: Debian's libmbedcrypto is not,
# so the AES module is built here from the same Debian source package as the
# Windows leg's, in Debian's own configuration, and linked in statically.
if [[ $kind == thread ]]; then
    deps=$PWD/build-tsan-deps
    stamp="$(scripts/mbedtls-source.sh --id); --debian-config; -fsanitize=thread; $(clang-14 --version | head -n1)"
    if [[ ! -f $deps/mbedtls/lib/libmbedcrypto.a || "$(cat "$deps/mbedtls/stamp" 2>/dev/null)" != "$stamp" ]]; then
        echo "== building mbed TLS with ThreadSanitizer"
        rm -rf "$deps"
        scripts/mbedtls-source.sh "$deps/mbedtls-src" --debian-config
        CC=clang-14 cmake -S "$deps/mbedtls-src" -B "$deps/mbedtls-build" -G Ninja \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-fsanitize=thread \
            -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DMBEDTLS_FATAL_WARNINGS=OFF \
            -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
            -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF >/dev/null
        cmake --build "$deps/mbedtls-build" --target mbedcrypto >/dev/null
        mkdir -p "$deps/mbedtls/lib"
        cp -r "$deps/mbedtls-src/include" "$deps/mbedtls/include"
        cp "$deps/mbedtls-build/library/libmbedcrypto.a" "$deps/mbedtls/lib/"
        echo "$stamp" >"$deps/mbedtls/stamp"
    fi
    options+=(-DMbedTLS_INCLUDE_DIR="$deps/mbedtls/include"
              -DMbedTLS_CRYPTO_LIBRARY="$deps/mbedtls/lib/libmbedcrypto.a")
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${options[@]}" >/dev/null
cmake --build "$dir"
if [[ $kind == thread ]] && readelf -d "$dir/libtalven.so" | grep -q 'NEEDED.*libmbedcrypto'; then
    echo "sanitize.sh: $dir/libtalven.so loads an uninstrumented libmbedcrypto" >&2
    exit 1
fi
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
