#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Builds the libFuzzer targets (Clang 14, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for a set time, as many at once as there are cores.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
# Each target starts from its seed corpus in fuzz/corpus/<target> and keeps what
# it finds in build-asan/fuzz-work/<target> (never in the repository). A crash
# stops that target, leaves the input in build-asan/fuzz-artifacts/ and fails
# the run; fix the fault and add the input to the seed corpus. The font target
# goes on past faults inside the system's font and PDF libraries, which the
# renderer process contains, and fails on any fault in our code.
source "$(dirname "$0")/common.sh"
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=($(ls fuzz/corpus))

scripts/install-deps.sh build test cli sheet clang
source scripts/sanitizer-env.sh
dir=build-asan
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVEN_SANITIZE=address,undefined -DTALVEN_FUZZ=ON >/dev/null
cmake --build "$dir" --target "${targets[@]}"

mkdir -p "$dir/fuzz-artifacts"
font_seed=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
run_one() {
    local t=$1
    mkdir -p "$dir/fuzz-work/$t"
    local extra=()
    # Batches: rows past the 4096 bytes libFuzzer would otherwise stop at.
    [[ $t == fuzz_batch_reader ]] && extra=(-max_len=65536)
    # Fonts: the system's DejaVu Sans as a seed beside the small one, copied
    # where the run keeps its inputs (its size sets the longest input).
    local seeds=()
    if [[ $t == fuzz_font && -f $font_seed ]]; then
        mkdir -p "$dir/fuzz-seeds/$t" && cp "$font_seed" "$dir/fuzz-seeds/$t/"
        seeds=("$dir/fuzz-seeds/$t")
    fi
    if [[ $t == fuzz_font ]]; then
        # The system's font and PDF libraries fault on some fonts within the
        # first seconds: that is what the renderer process is for. The run goes
        # on past such a fault (its inputs in a child process of its own) and
        # the sanitizers' report of each is kept, to be told apart afterwards.
        rm -rf "$dir/fuzz-work/$t.reports" && mkdir -p "$dir/fuzz-work/$t.reports"
        extra=(-fork=1 -ignore_crashes=1 -ignore_timeouts=0 -ignore_ooms=0)
        export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$PWD/$dir/fuzz-work/$t.reports/asan"
        export UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$PWD/$dir/fuzz-work/$t.reports/ubsan"
    fi
    "$dir/fuzz/$t" "${extra[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/fuzz-artifacts/$t-" "$dir/fuzz-work/$t" "fuzz/corpus/$t" "${seeds[@]}" \
        >"$dir/fuzz-work/$t.log" 2>&1
}

# fault_site REPORT: where a sanitizer's report puts the fault, by its first
# frame past the sanitizers' own (the allocator's, for a leak): one of the
# system's font and PDF libraries, or "our code".
fault_site() {
    awk '/^ *#[0-9]+ / && !/libclang_rt|compiler-rt|in (__interceptor_|__asan|__sanitizer|__lsan|malloc|calloc|realloc|free|strdup|operator new|operator delete)/ {
             if (match($0, /lib(cairo|freetype|fontconfig|pixman-1)\.so/)) print substr($0, RSTART, RLENGTH); else print "our code"
             found = 1; exit }
         END { if (!found) print "our code" }' "$1"
}
# font_verdict: the font target's line, from its log and its reports; fails
# on a fault in our code or a run that did not last its time.
font_verdict() {
    local t=fuzz_font log="$dir/fuzz-work/fuzz_font.log" reports="$dir/fuzz-work/fuzz_font.reports"
    local runs sites
    runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
    sites=$(for r in "$reports"/*; do [[ -e $r ]] && fault_site "$r"; done | sort | uniq -c | awk '{ $1 = $1; print }' | paste -sd, -)
    if ! grep -q "^INFO: fuzzed for" "$log" || grep -q "our code" <<<"$sites"; then
        echo "fuzz $t: FAILED (${runs:-?} executions; faults: ${sites:-none})"
        grep -v '^#[0-9]' "$log" | tail -n 20
        for r in "$reports"/*; do
            [[ -e $r && $(fault_site "$r") == "our code" ]] && { echo "  report $r:"; head -n 40 "$r"; }
        done
        return 1
    fi
    echo "fuzz $t: ${runs:-?} executions in ${seconds} s, faults in our code: none;" \
        "inside the system's libraries (contained by the renderer process): ${sites:-none}"
    [[ -z $sites ]] || echo "  their inputs: $dir/fuzz-artifacts/$t-*, their reports: $reports/"
}

echo "fuzzing ${targets[*]} for ${seconds} s each"
pids=()
failed=0
for t in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $(nproc) ]]; do wait -n || true; done
    run_one "$t" &
    pids+=("$!")
done
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if [[ $t == fuzz_font ]]; then
        wait "${pids[$i]}" || true # the status of the last fault it went past
        font_verdict || failed=1
    elif wait "${pids[$i]}"; then
        runs=$(grep -o 'number_of_executed_units: [0-9]*' "$dir/fuzz-work/$t.log" | grep -o '[0-9]*$')
        corpus=$(ls "$dir/fuzz-work/$t" | wc -l)
        echo "fuzz $t: ${runs:-?} executions in ${seconds} s, no failure ($corpus inputs kept)"
    else
        echo "fuzz $t: FAILED"
        grep -v '^#[0-9]' "$dir/fuzz-work/$t.log" | tail -n 40
        failed=1
    fi
done
exit $failed
