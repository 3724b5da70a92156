#!/usr/bin/env bash
# Runs the test programs and the example of the Release build (the shipped
# flags) under valgrind's memcheck: any error, and any leaked or still
# reachable block, fails the run.
# The programs that interpose malloc are left out: memcheck replaces the
# allocator itself, so their replacement would fight it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test valgrind
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build

logs=build/valgrind
mkdir -p "$logs"
programs=()
for exe in build/tests/* build/examples/*; do
    [[ -f $exe && -x $exe && $exe != *interpose* ]] && programs+=("$exe")
done
[[ ${#programs[@]} -gt 0 ]] || { echo "valgrind.sh: no test programs in build/" >&2; exit 1; }

failed=0
for exe in "${programs[@]}"; do
    name=$(basename "$exe")
    if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
        --errors-for-leak-kinds=all --track-origins=yes --log-file="$logs/$name.memcheck" \
        "$exe" >"$logs/$name.out" 2>&1; then
        echo "memcheck clean: $name ($(grep -m1 -o 'ERROR SUMMARY: [0-9]* errors' "$logs/$name.memcheck"))"
    else
        echo "memcheck FAILED: $name"
        tail -n 20 "$logs/$name.out"
        cat "$logs/$name.memcheck"
        failed=1
    fi
done
exit $failed
