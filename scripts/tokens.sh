#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The companion with keys in a PKCS#11 token: installs SoftHSM2, p11-kit's
# server and client, pkcs11-tool, PyKCS11 and gdb, builds the companion with
# token support and its test shim (build-tokens/) and runs the token tests
# (CTest label "tokens"). Each test makes its own token directory and stops
# the server it started.
source "$(dirname "$0")/common.sh"
scripts/install-deps.sh build test cli tokens
configure build-tokens -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=ON -DTALVEN_BUILD_CLI=ON \
    -DTALVEN_CLI_TOKENS=ON -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_BENCH=OFF
cmake --build build-tokens --target talven_cli talven_cli_shim
ctest --test-dir build-tokens -L tokens --output-on-failure
