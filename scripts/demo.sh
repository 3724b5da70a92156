#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Installs what is missing, builds the library, the example and the companion,
# and makes codes: the example program's list, then one code as text and as a
# QR code.
source "$(dirname "$0")/common.sh"
scripts/install-deps.sh build cli
configure build -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_EXAMPLES=ON -DTALVEN_BUILD_CLI=ON \
    -DTALVEN_BUILD_TESTS=OFF -DTALVEN_BUILD_BENCH=OFF
cmake --build build --target talven_example talven_cli
echo
./build/examples/talven_example
echo
echo "A 4-byte identifier code (id 7) under this build's default key:"
./build/cli/talven id4 7 --default-key --format qr
