#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Builds the device decoder as firmware does: bare-metal Cortex-M4, C99,
# freestanding, warnings as errors. Prints its size and its worst stack use and
# fails when the decoder misses a target or uses more of the C library than
# memcpy, memset and memcmp, or holds any static data.
#   scripts/firmware.sh            targets: .text (with constants) <= 2048 bytes, stack <= 256 bytes
# The decoder's own stack is counted; the caller's block function adds its own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh firmware

max_text=2048
max_stack=256
out=build-firmware
rm -rf "$out"
mkdir -p "$out"
(cd "$out" && arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -std=c99 -Os -ffreestanding \
    -Wall -Wextra -pedantic -Werror -fstack-usage -fcallgraph-info=su \
    -c ../device/talven_device.c -o talven_device.o)
obj=$out/talven_device.o

echo "-- size (arm-none-eabi-size; text includes the constant strings)"
arm-none-eabi-size "$obj"
read -r text data bss < <(arm-none-eabi-size "$obj" | awk 'NR == 2 { print $1, $2, $3 }')

echo "-- stack per function (-fstack-usage)"
sort -t$'\t' -k2 -n -r "$out/talven_device.su" |
    awk -F'\t' '{ name = $1; sub(/.*:/, "", name); printf "  %-28s %4d bytes (%s)\n", name, $2, $3 }'

# Worst path through the call graph: each function's frame plus the deepest of
# its callees. The C library's memcpy, memset and memcmp and the block function
# (an indirect call) are not in the graph.
worst=$(awk '
    /^node:/ {
        match($0, /title: "[^"]*"/); t = substr($0, RSTART + 8, RLENGTH - 9)
        if (match($0, /[0-9]+ bytes \(static\)/)) { own[t] = substr($0, RSTART) + 0; known[t] = 1 }
        else if ($0 ~ /bytes \(/) { print "dynamic or bounded stack in " t > "/dev/stderr"; bad = 1 }
    }
    /^edge:/ {
        match($0, /sourcename: "[^"]*"/); s = substr($0, RSTART + 13, RLENGTH - 14)
        match($0, /targetname: "[^"]*"/); d = substr($0, RSTART + 13, RLENGTH - 14)
        callees[s] = callees[s] " " d
    }
    function depth(f,    n, i, c, best, x) {
        if (f in memo) return memo[f]
        if (f in busy) { print "recursion through " f > "/dev/stderr"; bad = 1; return 0 }
        busy[f] = 1; best = 0
        n = split(callees[f], c, " ")
        for (i = 1; i <= n; ++i) if (c[i] in known) { x = depth(c[i]); if (x > best) best = x }
        delete busy[f]
        return memo[f] = own[f] + best
    }
    END {
        for (f in known) { x = depth(f); if (x > max) { max = x; at = f } }
        sub(/.*:/, "", at)
        print max, at
        exit bad
    }' "$out/talven_device.ci")
read -r stack stack_at <<<"$worst"

undefined=$(arm-none-eabi-nm -u "$obj" | awk '{ print $2 }' | sort -u | tr '\n' ' ')
echo "-- C library calls: ${undefined:-none}"
code=$(arm-none-eabi-size -A "$obj" | awk '$1 == ".text" { print $2 }')
echo "firmware: .text with constants ${text} bytes (target <= ${max_text}; code alone ${code})," \
     "worst stack ${stack} bytes from ${stack_at} (target <= ${max_stack}), static data $((data + bss)) bytes"

fail=0
for sym in $undefined; do
    case $sym in memcpy | memset | memcmp) ;; *) echo "firmware: calls $sym" >&2; fail=1 ;; esac
done
[[ $((data + bss)) -eq 0 ]] || { echo "firmware: the decoder holds static data" >&2; fail=1; }
[[ $text -le $max_text ]] || { echo "firmware: .text over target" >&2; fail=1; }
[[ $stack -le $max_stack ]] || { echo "firmware: stack over target" >&2; fail=1; }
exit $fail
