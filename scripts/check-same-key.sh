#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The Linux library and the Windows DLL of one checkout share the default key:
# the example program makes its codes under the default key, and prints the same
# lines from build/ (Linux) and from build-win/ under Wine. Run after
# scripts/test.sh and scripts/windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

linux=build/examples/talven_example
windows=build-win/bin/talven_example.exe
for f in "$linux" "$windows"; do
    [[ -x $f || -f $f ]] || { echo "check-same-key: $f is missing (run scripts/test.sh and scripts/windows.sh)" >&2; exit 1; }
done

export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
on_linux=$("$linux")
on_windows=$(timeout 300 wine "$windows" | tr -d '\r')
wineserver -k 2>/dev/null || true

line() { grep -m1 '^default key ' <<<"$1" || true; }
echo "Linux:   $(line "$on_linux")"
echo "Windows: $(line "$on_windows")"
if [[ -z $(line "$on_linux") || $(line "$on_linux") != "$(line "$on_windows")" ]]; then
    echo "check-same-key: the default-key codes differ" >&2
    exit 1
fi
if [[ $on_linux != "$on_windows" ]]; then
    echo "check-same-key: the example's other codes differ:" >&2
    diff <(echo "$on_linux") <(echo "$on_windows") >&2 || true
    exit 1
fi
echo "check-same-key: the same default-key code, and the same $(wc -l <<<"$on_linux") lines, on both"
