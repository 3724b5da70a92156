# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# What the companion's test scripts share: the ok/fail/check report of each
# case and the count of failures. Sourced, never run:
#   source "$(dirname "$0")/check.sh"
failures=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
check() { local name=$1; shift; if "$@"; then ok "$name"; else fail "$name"; fi; }
# guard SECONDS COMMAND...: the command, stopped (exit 124) when it runs longer
# than SECONDS times TALVEN_TIMEOUT_FACTOR (a whole number, default 1). A hang
# guard, never a measure of speed: give it many times what the command needs.
guard() { local s=$(($1 * ${TALVEN_TIMEOUT_FACTOR:-1})); shift; timeout -k 10 "$s" "$@"; }
# wait_for SECONDS COMMAND...: runs the command every tenth of a second until it
# succeeds; fails once SECONDS times TALVEN_TIMEOUT_FACTOR have passed. For
# waiting on another process's progress instead of sleeping a fixed time.
wait_for() {
    local n=$(($1 * 10 * ${TALVEN_TIMEOUT_FACTOR:-1}))
    shift
    until "$@"; do
        ((n-- > 0)) || return 1
        sleep 0.1
    done
}
