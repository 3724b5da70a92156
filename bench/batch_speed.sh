#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Times the companion's batch against the library alone, in one run: a CSV of
# N identifier rows (kind,id) through `talven batch` into a CSV file, and the
# same N codes made by bench/batch_reference.c (qr_GenId4 and buffered writes
# of the texts); and the same rows as JSON Lines through `talven batch` into a
# JSON Lines file. Five interleaved rounds; the medians of wall-clock and CPU
# time and their ratios are printed. Targets: the batch at most 3x the
# reference; JSON Lines at most 2x CSV's CPU time per row.
#   bench/batch_speed.sh [ROWS]     (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}

scripts/install-deps.sh build cli
cmake -S . -B build-bench-batch -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF \
    -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_BENCH=OFF >/dev/null
cmake --build build-bench-batch --target talven_cli -j 2
bin=build-bench-batch
cc -O2 -std=c99 -Iinclude bench/batch_reference.c -L"$bin" -ltalven -Wl,-rpath,"$PWD/$bin" \
    -o "$bin/batch_reference"

work=$(mktemp -d "$bin/batch-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/key"
chmod 600 "$work/key"
{ echo kind,id; seq 1 "$rows" | sed 's/^/id4,/'; } >"$work/in.csv"
seq 1 "$rows" | sed 's/.*/{"kind":"id4","id":&}/' >"$work/in.jsonl"

# run COMMAND...: "wall cpu" seconds of one run (cpu: user + system).
run() {
    local TIMEFORMAT='%R %U %S' t
    t=$( { time "$@" >/dev/null; } 2>&1 | tail -n 1)
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

ref_wall=() ref_cpu=() cli_wall=() cli_cpu=() jsonl_wall=() jsonl_cpu=()
for round in 1 2 3 4 5; do
    read -r w c < <(run "$bin/batch_reference" "$work/key" "$rows" "$work/ref.txt")
    ref_wall+=("$w") ref_cpu+=("$c")
    read -r w c < <(run "$bin/cli/talven" batch "$work/in.csv" --key-file "$work/key" --output "$work/out.csv")
    cli_wall+=("$w") cli_cpu+=("$c")
    read -r w c < <(run "$bin/cli/talven" batch "$work/in.jsonl" --key-file "$work/key" --output "$work/out.jsonl")
    jsonl_wall+=("$w") jsonl_cpu+=("$c")
done
# The batch made the same codes as the reference.
cmp -s <(cut -d, -f3 "$work/out.csv" | tail -n +2) "$work/ref.txt" || { echo "batch_speed: codes differ" >&2; exit 1; }
cmp -s <(sed 's/.*"code":"\([0-9A-F]*\)".*/\1/' "$work/out.jsonl") "$work/ref.txt" || { echo "batch_speed: JSON Lines codes differ" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rw=$(median "${ref_wall[@]}") rc=$(median "${ref_cpu[@]}")
cw=$(median "${cli_wall[@]}") cc=$(median "${cli_cpu[@]}")
jw=$(median "${jsonl_wall[@]}") jc=$(median "${jsonl_cpu[@]}")
echo "rows: $rows, five interleaved rounds, medians (wall-clock; CPU = user + system)"
printf '%-28s %8s %8s\n' "" "wall s" "CPU s"
printf '%-28s %8s %8s\n' "library alone (reference)" "$rw" "$rc"
printf '%-28s %8s %8s\n' "talven batch CSV -> CSV" "$cw" "$cc"
printf '%-28s %8s %8s   (target <= 3)\n' "ratio" "$(ratio "$cw" "$rw")" "$(ratio "$cc" "$rc")"
printf '%-28s %8s %8s\n' "talven batch JSON Lines" "$jw" "$jc"
printf '%-28s %8s %8s   (target <= 2, CPU)\n' "JSON Lines / CSV" "$(ratio "$jw" "$cw")" "$(ratio "$jc" "$cc")"
