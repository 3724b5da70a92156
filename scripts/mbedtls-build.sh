#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Builds the crypto library of mbed TLS from Debian's source package
# (scripts/mbedtls-source.sh) into a prefix with include/ and lib/, once: a
# stamp in the prefix names the sources, the options and the compiler, and the
# build is skipped while it matches.
#
#   scripts/mbedtls-build.sh PREFIX SERIES KIND [CMAKE_ARG...]
#
# SERIES: 2.28 or 3.6. KIND: shared (libmbedcrypto.so with its soname, as a
# distribution ships it) or static-pic (libmbedcrypto.a, position-independent,
# every symbol hidden: for linking into a shared object that exports only its
# own names). CMAKE_ARGs go to mbed TLS's configure step (a tool-chain file, a
# compiler). Prints the prefix's stamp on a fresh build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: mbedtls-build.sh PREFIX 2.28|3.6 shared|static-pic [CMAKE_ARG...]"
prefix=${1:?$usage}
series=${2:?$usage}
kind=${3:?$usage}
shift 3

case $kind in
    # Bound at load time, as Debian links its own (hardening=+all): a call
    # resolved lazily saves the vector registers on the stack, and in the
    # middle of a key schedule they hold key bytes.
    shared) kind_args=(-DUSE_SHARED_MBEDTLS_LIBRARY=ON -DUSE_STATIC_MBEDTLS_LIBRARY=OFF
                       "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,relro,-z,now") ;;
    static-pic) kind_args=(-DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON
                           "-DCMAKE_C_FLAGS=-fPIC -fvisibility=hidden") ;;
    *) echo "$usage" >&2; exit 2 ;;
esac

stamp="$("$root/scripts/mbedtls-source.sh" --series "$series" --id); ${kind_args[*]}; $*; $(${CC:-cc} --version | head -n1)"
if [[ -f $prefix/stamp && "$(cat "$prefix/stamp")" == "$stamp" ]]; then
    exit 0
fi

echo "mbedtls-build: mbed TLS $series, $kind, into $prefix"
rm -rf "$prefix" "$prefix.src" "$prefix.build"
"$root/scripts/mbedtls-source.sh" --series "$series" "$prefix.src"
cmake -S "$prefix.src" -B "$prefix.build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
    "${kind_args[@]}" "$@" >/dev/null
cmake --build "$prefix.build" --target mbedcrypto >/dev/null
mkdir -p "$prefix/lib"
cp -r "$prefix.src/include" "$prefix/include"
# The library file, and for a shared one the soname's link and the plain name.
cp -P "$prefix.build/library/"libmbedcrypto.* "$prefix/lib/"
rm -rf "$prefix.src" "$prefix.build"
echo "$stamp" >"$prefix/stamp"
