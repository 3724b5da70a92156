#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Installs what is missing, builds the library with everything that tests it
# (tests, example, companion, benchmarks, the service and its audit trail) and
# runs the tests.
source "$(dirname "$0")/common.sh"
scripts/install-deps.sh build test cli bench sheet service
configure build -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=ON -DTALVEN_BUILD_EXAMPLES=ON \
    -DTALVEN_BUILD_CLI=ON -DTALVEN_BUILD_BENCH=ON -DTALVEN_BUILD_SERVICE=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
