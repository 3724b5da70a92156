#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# ARM64: the library, the decoder and the companion cross-built with Debian's
# aarch64-linux-gnu tool chain against the arm64 packages of the same release
# (multiarch: mbed TLS 2.28, GoogleTest, OpenSSL for the oracles, the
# companion's libraries), then the tests under qemu-user: every test program
# (the library's, the decoder's, the companion's case tables and hygiene)
# through ctest's emulator. The tests that drive the companion from shell
# scripts need the kernel to run arm64 programs by themselves (binfmt); they
# run where it does and are listed as left out where it does not. Last, the
# Debian packages cross-built for arm64 and checked by lintian.
source "$(dirname "$0")/common.sh"
dpkg --print-foreign-architectures | grep -qx arm64 || {
    sudo=(); [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture arm64
}
scripts/install-deps.sh arm64

build=build-arm64
configure "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DTALVEN_BUILD_TESTS=ON -DTALVEN_BUILD_CLI=ON -DTALVEN_BUILD_SHEET=OFF -DTALVEN_BUILD_BENCH=OFF \
    -DTALVEN_BUILD_EXAMPLES=ON
cmake --build "$build" -j "$(nproc)"
for f in "$build/libtalven.so" "$build/cli/talven"; do
    file -b "$f" | grep -q 'ARM aarch64' || { echo "arm64: $f is not an arm64 program" >&2; exit 1; }
done
qemu=$(command -v qemu-aarch64-static)
"$qemu" -L /usr/aarch64-linux-gnu "$build/cli/talven" --version

# The tests where many threads spin at a start gate take longer under
# qemu-user's emulation of threads than their hang guard (300 s on a shared
# 2-core machine): they run natively in every x86-64 leg. Without binfmt, a
# script that starts the companion by its path cannot run it either.
# This arm64 build has no PDF sheets (no cairo for arm64 here): the plan test
# of a sheet's options is for builds that have them.
left_out='Concurrency\.|FirstUse\.|BatchPlan\.ValuesArriveTyped'
if ! "$build/cli/talven" --version >/dev/null 2>&1; then
    left_out+='|^(cli_roundtrip|cli_refusals|cli_batch_refusals|cli_calendar|batch_samples|cli_print|cli_safety|cli_heap_scan)$'
fi
echo "arm64: left out under qemu: $left_out"
# A hang guard, scaled like the companion tests' guards on a slow machine.
ctest --test-dir "$build" --output-on-failure --timeout $((300 * ${TALVEN_TIMEOUT_FACTOR:-1})) -j "$(nproc)" \
    -E "$left_out"
# The companion's case table (cli_roundtrip's script) through a wrapper that
# starts it under qemu.
printf '#!/bin/sh\nexec %s -L /usr/aarch64-linux-gnu %s "$@"\n' "$qemu" "$PWD/$build/cli/talven" >"$build/talven-qemu"
chmod +x "$build/talven-qemu"
echo "== the companion's cases under qemu (tests/cli_test.sh)"
bash tests/cli_test.sh "$PWD/$build/talven-qemu" | tail -n 1

# ---- the wheel, and its smoke test under qemu --------------------------------
# mbed TLS 3.6 cross-built for linking in (as in scripts/wheel.sh), the wheel
# built and checked, then unpacked beside an arm64 Python: Debian's interpreter
# and standard library for arm64, unpacked from their packages into
# build-deps/arm64-python/ (the arm64 interpreter cannot be installed beside
# this machine's), run by qemu with that folder as its root for file names.
toolchain=$PWD/cmake/aarch64-linux-gnu.cmake
mbedtls=$PWD/build-deps/mbedtls36-pic-arm64
scripts/mbedtls-build.sh "$mbedtls" 3.6 static-pic -DCMAKE_TOOLCHAIN_FILE="$toolchain"
rm -rf build-wheel-arm64 python/build python/*.egg-info
env -u TALVEN_DEFAULT_KEY_FILE TALVEN_MBEDTLS_ROOT="$mbedtls" TALVEN_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
    PIP_NO_INDEX=1 /usr/bin/python3 -m pip wheel -q --no-deps --no-build-isolation --no-cache-dir \
    --disable-pip-version-check -w build-wheel-arm64/dist ./python >/dev/null
rm -rf python/build python/*.egg-info
wheel=$(echo build-wheel-arm64/dist/talven-*.whl)
echo "$(basename "$wheel")"
scripts/check-wheel.sh "$wheel"

py=$PWD/build-deps/arm64-python
pkgs=(python3.11-minimal libpython3.11-minimal libpython3.11-stdlib)
stamp=$(for p in "${pkgs[@]}"; do apt-cache policy "$p:arm64" | sed -n 's/^ *Candidate: //p'; done | tr '\n' ' ')
if [[ "$(cat "$py/stamp" 2>/dev/null)" != "$stamp" ]]; then
    rm -rf "$py"
    mkdir -p "$py/debs"
    (cd "$py/debs" && apt-get download -qq "${pkgs[@]/%/:arm64}")
    for d in "$py"/debs/*.deb; do dpkg-deb -x "$d" "$py"; done
    rm -rf "$py/debs"
    echo "$stamp" >"$py/stamp"
fi
site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$wheel" "$site"
echo "== smoke test under qemu ($("$qemu" -L "$py" "$py/usr/bin/python3.11" --version))"
env -i PATH=/usr/bin:/bin PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
    "$qemu" -L "$py" "$py/usr/bin/python3.11" -P python/smoke.py docs/vectors.json   # -P: not the checkout's package

# ---- the Debian packages for arm64, checked by lintian -----------------------
scripts/distribution.sh deb-arm64
