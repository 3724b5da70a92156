#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Builds the benchmarks (Release) and runs them: every benchmark in one run with
# interleaved repetitions, pinned to one core, then the two-thread throughput
# benchmark on two cores, then the Python package against bare ctypes calls.
# Each run ends with its table of ratios (medians) against their targets, the
# misses marked NO and listed under the table: the guard that shows a figure
# sliding.
#
#   scripts/bench.sh            the full run (a few minutes)
#   scripts/bench.sh --smoke    every benchmark briefly, no repetitions (CI)
#   TALVEN_BENCH_REPS=N         repetitions of the full run (default 60)
#
# The program exits nonzero only when a heap allocation count is off; the
# timings are reported, never asserted (a missed target does not fail).
source "$(dirname "$0")/common.sh"

smoke=false
[[ "${1:-}" == "--smoke" ]] && smoke=true

scripts/install-deps.sh build bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_PYTHON=ON \
    -DTALVEN_BUILD_TESTS=OFF -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_CLI=OFF >/dev/null
cmake --build build-bench --target talven_bench talven_decode -j 2
bin=build-bench/bench/talven_bench
# Debian's interpreter first, as the package's tests: a self-built one elsewhere on
# PATH may be built without optimisations and move every ratio.
python=("$(command -v /usr/bin/python3 || command -v python3)" bench/python_bench.py
        --library build-bench/libtalven.so)

cpus=$(nproc)
one_core=$((cpus - 1))
two_cores=$((cpus >= 2 ? cpus - 2 : 0))-$one_core

echo "== machine"
echo "cpu:      $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($cpus logical)"
echo "system:   $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME")"
echo "compiler: $(c++ --version | head -n1)"
echo "mbed TLS: $(dpkg-query -W -f='${Version}' libmbedtls-dev 2>/dev/null || echo unknown)"
echo "load:     $(cut -d' ' -f1-3 /proc/loadavg)"

if $smoke; then
    # A brief warm-up first: the first figure of a cold process is otherwise
    # several times too high.
    "$bin" --benchmark_min_time=0.001 --benchmark_min_warmup_time=0.002 --benchmark_color=false
    echo
    echo "== the Python package against bare ctypes calls"
    "${python[@]}" --smoke
    exit 0
fi

reps=${TALVEN_BENCH_REPS:-60}
common=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
        --benchmark_min_time=0.01 --benchmark_color=false)

echo
echo "== every benchmark, pinned to core $one_core"
taskset -c "$one_core" "$bin" "${common[@]}" --benchmark_filter=-^throughput/

echo
echo "== throughput, one and two threads sharing one context, on cores $two_cores"
taskset -c "$two_cores" "$bin" "${common[@]}" --benchmark_filter=^throughput/

echo
echo "== the Python package against bare ctypes calls"
"${python[@]}"
