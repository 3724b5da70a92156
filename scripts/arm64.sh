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
# run where it does and are listed as left out where it does not.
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

# Without binfmt, a script that starts the companion by its path cannot run it.
skip=()
if ! "$build/cli/talven" --version >/dev/null 2>&1; then
    skip=(-E '^(cli_roundtrip|batch_samples|cli_print|cli_safety)$')
    echo "arm64: no binfmt for arm64 programs: left out: cli_roundtrip batch_samples cli_print cli_safety"
fi
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" "${skip[@]}"
