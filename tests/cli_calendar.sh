#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The calendar table that the companion and the Python package share, as cases
# of the companion for cli_runner.sh: an accepted row makes a code, a refused
# one exits 2 with exactly its reason after the argument's name.
#   cli_runner.sh PATH_TO_TALVEN --table-from cli_calendar.sh CALENDAR_TSV
set -euo pipefail
echo "%file	key	600	2b7e151628aed2a6abf7158809cf4f3c\n"
rows=0
# q TEXT: TEXT as one word of an arguments column (xargs's quotes).
q() { if [[ $1 == *"'"* ]]; then printf '"%s"' "$1"; else printf "'%s'" "$1"; fi; }
while IFS=$'\t' read -r what first second reason; do
    [[ -z $what || $what == \#* ]] && continue
    rows=$((rows + 1))
    args="access -k key --ident 1 --time2 23:59:59"
    case $what in
        datetime) opt=--datetime1 args+=" --time1 00:00:00 --datetime1 $(q "$first") --datetime2 9999-12-31T23:59:59" ;;
        time) opt=--time1 args+=" --time1 $(q "$first") --datetime1 2024-01-01T00:00:00 --datetime2 9999-12-31T23:59:59" ;;
        order) opt=--datetime2 args+=" --time1 00:00:00 --datetime1 $(q "$first") --datetime2 $(q "$second")" ;;
        *) echo "cli_calendar: unknown row kind '$what'" >&2; exit 1 ;;
    esac
    if [[ $reason == ok ]]; then
        printf '%s\tall\t0\t-\t1~^[0-9A-F]\\{96\\}$\t-\t%s\n' "calendar: $what $first $second" "$args"
    else
        printf '%s\tall\t2\t-\t-\t=%s\t%s\n' "calendar: $what $first $second" \
            "talven access: $opt: ${reason//\\/\\\\}; see 'talven access --help'" "$args"
    fi
done <"$1"
# A table cut short would pass with fewer cases.
[[ $rows -gt 20 ]] || { echo "cli_calendar: only $rows rows in $1" >&2; exit 1; }
