#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Times what operators print, in one run: `talven batch` over N identifier rows
# writing one PNG per row, one SVG per row, and one PDF sheet of N labels; then
# a sheet of 10,000 labels. Three interleaved rounds; medians of wall-clock
# time, images (or labels) per second, and PNG's time per image against SVG's;
# the big sheet's pages, size and peak memory.
# Target: PNG at most 1.5x SVG's time per image.
#   bench/image_speed.sh [ROWS]     (default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-2000}
sheet_rows=10000

scripts/install-deps.sh build cli sheet
cmake -S . -B build-bench-images -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF \
    -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_BENCH=OFF -DTALVEN_BUILD_CLI=ON -DTALVEN_BUILD_SHEET=ON >/dev/null
cmake --build build-bench-images --target talven_cli -j 2
cli=build-bench-images/cli/talven

work=$(mktemp -d "build-bench-images/images-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/key"
chmod 600 "$work/key"
{ echo kind,id; seq 1 "$rows" | sed 's/^/id4,/'; } >"$work/in.csv"
{ echo kind,id; seq 1 "$sheet_rows" | sed 's/^/id4,/'; } >"$work/sheet.csv"

# wall COMMAND...: wall-clock seconds of one run.
wall() {
    local TIMEFORMAT='%R' t
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    echo "$t"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
batch() { "$cli" batch "$1" --key-file "$work/key" --output /dev/null "${@:2}"; }

png=() svg=() pdf=() big=()
for round in 1 2 3; do
    rm -rf "$work/png" "$work/svg"
    png+=("$(wall batch "$work/in.csv" --images "$work/png" --format png)")
    svg+=("$(wall batch "$work/in.csv" --images "$work/svg" --format svg)")
    pdf+=("$(wall batch "$work/in.csv" --sheet "$work/sheet.pdf")")
    big+=("$(wall batch "$work/sheet.csv" --sheet "$work/big.pdf")")
done
[[ $(ls "$work/png" | wc -l) -eq $rows && $(ls "$work/svg" | wc -l) -eq $rows ]] ||
    { echo "image_speed: an image is missing" >&2; exit 1; }

per_second() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }
p=$(median "${png[@]}") s=$(median "${svg[@]}") d=$(median "${pdf[@]}") b=$(median "${big[@]}")
echo "rows: $rows identifier codes, three interleaved rounds, medians of wall-clock time"
printf '%-34s %8s %10s\n' "" "wall s" "per second"
printf '%-34s %8s %10s\n' "PNG images (--images, png)" "$p" "$(per_second "$rows" "$p")"
printf '%-34s %8s %10s\n' "SVG images (--images, svg)" "$s" "$(per_second "$rows" "$s")"
printf '%-34s %8s %10s\n' "PDF sheet labels (--sheet)" "$d" "$(per_second "$rows" "$d")"
printf '%-34s %8s %10s\n' "PDF sheet of $sheet_rows labels" "$b" "$(per_second "$sheet_rows" "$b")"
printf 'PNG / SVG time per image: %s   (target <= 1.5)\n' "$(awk -v a="$p" -v b="$s" 'BEGIN { printf "%.2f", a / b }')"
# The sheet's peak memory, which must not grow with its labels.
peak_kb=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
    "$cli" batch "$work/sheet.csv" --key-file "$work/key" --output /dev/null --sheet "$work/big.pdf")
echo "sheet of $sheet_rows labels: $(pdfinfo "$work/big.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }') pages," \
    "$(( $(stat -c %s "$work/big.pdf") / 1024 )) KiB, peak memory $(( peak_kb / 1024 )) MB"
