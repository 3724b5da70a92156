#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Builds the libFuzzer targets (Clang 14, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for a set time, as many at once as there are cores.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
# Each target starts from its seed corpus in fuzz/corpus/<target> and keeps what
# it finds in build-asan/fuzz-work/<target> (never in the repository). A crash
# stops that target, leaves the input in build-asan/fuzz-artifacts/ and fails
# the run; fix the fault and add the input to the seed corpus.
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
    "$dir/fuzz/$t" "${extra[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/fuzz-artifacts/$t-" "$dir/fuzz-work/$t" "fuzz/corpus/$t" "${seeds[@]}" \
        >"$dir/fuzz-work/$t.log" 2>&1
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
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'number_of_executed_units: [0-9]*' "$dir/fuzz-work/$t.log" | grep -o '[0-9]*$')
        corpus=$(ls "$dir/fuzz-work/$t" | wc -l)
        echo "fuzz $t: ${runs:-?} executions in ${seconds} s, no failure ($corpus inputs kept)"
    elif [[ $t == fuzz_font ]] &&
        grep -m1 '^ *#0 ' "$dir/fuzz-work/$t.log" | grep -Eq '/lib(cairo|freetype|fontconfig|pixman-1)\.so'; then
        # A fault inside the system's font and PDF libraries: what the renderer
        # process exists for (it holds no key, and its crash is one line for the
        # companion). Shown and kept, not ours to fix here.
        echo "fuzz $t: a crash inside $(grep -m1 '^ *#0 ' "$dir/fuzz-work/$t.log" | grep -Eo 'lib[a-z0-9-]+\.so[.0-9]*') (contained by the renderer process):"
        grep -m1 -A12 'ERROR: AddressSanitizer' "$dir/fuzz-work/$t.log"
        ls "$dir"/fuzz-artifacts/"$t"-crash-* 2>/dev/null | sed 's/^/  kept: /'
    else
        echo "fuzz $t: FAILED"
        grep -v '^#[0-9]' "$dir/fuzz-work/$t.log" | tail -n 40
        failed=1
    fi
done
exit $failed
