#!/usr/bin/env bash
# Builds the library, its tests and examples with Clang 14 and sanitizers, and
# runs the whole test suite; the first finding stops the program and fails it.
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer
#                                 (and LeakSanitizer); also builds the fuzz
#                                 targets and runs their seed corpora
#   scripts/sanitize.sh thread    ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: sanitize.sh address|thread}
case $kind in
    address) dir=build-asan; options=(-DTALVEN_SANITIZE=address,undefined -DTALVEN_FUZZ=ON) ;;
    thread)  dir=build-tsan; options=(-DTALVEN_SANITIZE=thread) ;;
    *) echo "sanitize.sh: unknown kind '$kind' (address or thread)" >&2; exit 2 ;;
esac

scripts/install-deps.sh build test cli clang
source scripts/sanitizer-env.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${options[@]}" >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
