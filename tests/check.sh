# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# What the companion's test scripts share: the ok/fail/check report of each
# case and the count of failures. Sourced, never run:
#   source "$(dirname "$0")/check.sh"
failures=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
check() { local name=$1; shift; if "$@"; then ok "$name"; else fail "$name"; fi; }
