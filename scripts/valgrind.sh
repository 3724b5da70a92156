#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Runs the Release build (the shipped flags) under valgrind's memcheck: the test
# programs, the known-answer vector check, the example and, through its test
# script, every call of the command-line companion. Any memcheck error, and any
# leaked or still reachable block, fails the run.
# The test programs that interpose malloc are left out: memcheck replaces the
# allocator itself, so their replacement would fight it.
source "$(dirname "$0")/common.sh"
scripts/install-deps.sh build test cli valgrind
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build

logs=$PWD/build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
# scripts/valgrind.supp: the few blocks of other libraries kept by design. The
# renderer of images and sheets is a program started afresh, outside memcheck:
# the forked child that starts it writes no log of its own.
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=all --child-silent-after-fork=yes
          --errors-for-leak-kinds=all --track-origins=yes --suppressions="$PWD/scripts/valgrind.supp")

failed=0
# run NAME COMMAND...: the command under memcheck, its output kept in the logs.
run() {
    local name=$1
    shift
    if "${memcheck[@]}" --log-file="$logs/$name.%p.memcheck" "$@" >"$logs/$name.out" 2>&1; then
        echo "ran under memcheck: $name"
    else
        echo "FAILED under memcheck: $name"
        tail -n 20 "$logs/$name.out"
        failed=1
    fi
}

for exe in build/tests/*_tests build/device/tests/*_tests; do
    [[ $exe == *interpose* ]] || run "$(basename "$exe")" "$exe"
done
run talven_vectors build/tests/talven_vectors --check docs/vectors.json
run talven_example build/examples/talven_example
if [[ -x build/cli/talven ]]; then
    # The companion's suites through their runner, every call of the program
    # under memcheck; the runner's hang guards ten times as long.
    suite() { # NAME SUITE ARGS...
        local name=$1
        shift
        if TALVEN_EXEC_PREFIX="${memcheck[*]} --log-file=$logs/cli.%p.memcheck" TALVEN_CLI_WRAPPED=valgrind \
            TALVEN_TIMEOUT_FACTOR=10 bash tests/cli_runner.sh build/cli/talven "$@" >"$logs/$name.out" 2>&1; then
            echo "ran under memcheck: talven companion, $name"
        else
            echo "FAILED under memcheck: talven companion, $name"
            tail -n 20 "$logs/$name.out"
            failed=1
        fi
    }
    suite cli-refusals tests/cases/cli_refusals.tsv
    suite cli-batch-refusals tests/cases/batch_refusals.tsv
    suite cli-calendar --table-from tests/cli_calendar.sh tests/cases/calendar.tsv
    suite cli tests/cli_test.sh
    suite cli-print tests/cli_print_test.sh examples/batch
    echo "memcheck: $(ls "$logs"/cli.*.memcheck | wc -l) calls of the companion"
fi

# Every process's own verdict, children included.
for log in "$logs"/*.memcheck; do
    if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
        echo "memcheck found errors: $(basename "$log")"
        cat "$log"
        failed=1
    fi
done
echo "memcheck: $(ls "$logs"/*.memcheck | wc -l) processes checked"
exit $failed
