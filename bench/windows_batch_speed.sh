#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Times a batch of N rows of every kind through talven.exe under Wine against
# the Linux companion on the same machine, in one run: five interleaved rounds,
# the medians of wall-clock time and their ratio. The two outputs must be equal.
# Needs the builds of scripts/windows.sh (build-win/) and of the Linux companion
# (build/).
#   bench/windows_batch_speed.sh [ROWS]     (default 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-100000}
exe=$PWD/build-win/bin/talven.exe
linux=$PWD/build/cli/talven
[[ -f $exe && -x $linux ]] || { echo "windows_batch_speed: run scripts/windows.sh first" >&2; exit 1; }

export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
work=$(mktemp -d build-win/speed-XXXXXX)
timeout 300 wine cmd.exe /c exit >/dev/null 2>&1

echo 2b7e151628aed2a6abf7158809cf4f3c >"$work/key"
chmod 600 "$work/key"
awk -v n="$rows" 'BEGIN {
    print "kind,id,mode,level,value,new_key,ident,datetime1,datetime2,time1,time2,value1,value2,value3,value4"
    for (i = 1; i <= n; ++i) {
        k = i % 5
        if (k == 0) printf "id4,%d,,,,,,,,,,,,,\n", i
        else if (k == 1) printf "id7,%d,,,,,,,,,,,,,\n", i * 65537
        else if (k == 2) printf "light,,3,%d,%d,,,,,,,,,,\n", i % 3, 100 + i % 401
        else if (k == 3) printf "setkey,,,,,%032X,,,,,,,,,\n", i
        else printf "access,,,,,,%d,2024-02-29T08:00:00,2025-02-28T18:00:00,08:00:00,18:00:00,%d,0,0,%d\n", i, i % 65536, 65535
    }
}' >"$work/in.csv"

run() {
    local TIMEFORMAT='%R' t
    t=$( { time "$@" >/dev/null; } 2>&1 | tail -n 1)
    echo "$t"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

linux_wall=() wine_wall=()
for round in 1 2 3 4 5; do
    linux_wall+=("$(run "$linux" batch "$work/in.csv" -k "$work/key" -o "$work/linux.csv")")
    wine_wall+=("$(run wine "$exe" batch "$work/in.csv" -k "$work/key" -o "$work/windows.csv")")
done
cmp -s "$work/linux.csv" "$work/windows.csv" || { echo "windows_batch_speed: outputs differ" >&2; exit 1; }

lw=$(median "${linux_wall[@]}") ww=$(median "${wine_wall[@]}")
echo "rows: $rows of five kinds, five interleaved rounds, medians of wall-clock time"
printf '%-36s %8s\n' "" "wall s"
printf '%-36s %8s\n' "Linux companion" "$lw"
printf '%-36s %8s\n' "talven.exe under Wine" "$ww"
printf '%-36s %8s\n' "ratio" "$(awk -v a="$ww" -v b="$lw" 'BEGIN { printf "%.2f", a / b }')"
