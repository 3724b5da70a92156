#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# No clear new key left in the companion's memory once a --clear-keys batch has
# written its rows: gdb stops the companion at exit(), after every row is
# written and before anything is torn down, and gcore takes its whole memory
# (heap, stacks, libraries); Python looks for each row's new key, as the text
# the row carried and as its 16 bytes. The control: the same scan finds the
# keys in a batch that is still waiting for the rest of its input.
#   cli_heap_scan.sh PATH_TO_TALVEN
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP
cd "$tmp" || exit 1

py=python3
# Keys of this run only: a published test key would also sit in the libraries'
# self-test data.
hex() { $py -c 'import secrets; print(secrets.token_hex(16))'; }
hex >key && chmod 600 key

# find_keys CORE KEYHEX...: prints each key found in the core (its bytes, its
# hex text in either case); nothing when none is.
find_keys() {
    $py - "$@" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
for h in sys.argv[2:]:
    k = bytes.fromhex(h)
    for p in (k, h.lower().encode(), h.upper().encode()):
        if p in data:
            print(h)
            break
EOF
}

# Setkey rows among id4 rows, every new key a different one, in mixed case as
# a spreadsheet may hold them; long enough that the reader's and the writer's
# buffers fill and grow.
keys=()
for i in $(seq 1 24); do keys+=("$(hex)"); done
{
    echo kind,id,new_key,note
    n=0
    for k in "${keys[@]}"; do
        for j in $(seq 1 200); do echo "id4,$((n * 200 + j)),,row $j of block $n"; done
        echo "setkey,,${k^^},block $n"
        n=$((n + 1))
    done
} >rows.csv
$py - <<'EOF'
import csv, json
with open("rows.csv") as f, open("rows.jsonl", "w") as out:
    for row in csv.DictReader(f):
        out.write(json.dumps({k: v for k, v in row.items() if v}) + "\n")
EOF

# scan NAME OUTPUT ARGS...: a --clear-keys batch stopped at exit(), then
# scanned.
scan() {
    local name=$1 out=$2
    shift 2
    rm -f "$name.core"
    gdb -q -batch -ex 'set breakpoint pending on' -ex 'break exit' -ex run -ex "gcore $name.core" -ex kill \
        --args "$cli" batch "$@" --key-file key --clear-keys -o "$out" >"$name.gdb" 2>&1
    local rows
    rows=$(grep -c . "$1")
    [[ $out == *.csv && $1 == *.jsonl ]] && rows=$((rows + 1)) # and a header
    if [[ ! -s $name.core ]]; then
        fail "$name: no core taken at exit ($(tail -n 3 "$name.gdb" | tr '\n' ' '))"
        return
    fi
    check "$name: the batch had written every row" [ "$(grep -c . "$out")" -eq "$rows" ]
    check "$name: the output carries the clear keys" grep -qi "${keys[5]}" "$out"
    local found
    found=$(find_keys "$name.core" "${keys[@]}")
    if [[ -n $found ]]; then
        fail "$name: $(wc -l <<<"$found") of ${#keys[@]} new keys left in memory at exit"
    else
        ok "$name: no new key left in memory at exit"
    fi
    rm -f "$name.core"
}
scan csv out.csv rows.csv
scan jsonl out.jsonl rows.jsonl
# Read twice: JSON Lines in, CSV out (checked whole first, then read again
# for the codes).
scan jsonl-to-csv out2.csv rows.jsonl

# The probe works: the same scan finds the context key and a row's new key in
# a batch that holds them while it waits for the rest of its input.
mkfifo rows.fifo
exec 7<>rows.fifo
"$cli" batch rows.fifo --input-format csv --key-file key --clear-keys -o waiting.csv 7>&- &
pid=$!
printf 'kind,id,new_key,note\nsetkey,,%s,waiting\n' "${keys[0]}" >&7
# Cores are taken until one shows both (the batch may not have read them yet).
sees_waiting_keys() {
    rm -f "waiting.$pid"
    gcore -o waiting "$pid" >/dev/null 2>&1
    [[ -s waiting.$pid && $(find_keys "waiting.$pid" "$(cat key)" "${keys[0]}" | wc -l) -eq 2 ]]
}
wait_for 5 sees_waiting_keys && seen=yes || seen=no
exec 7>&-
wait "$pid"
if [[ $seen == yes ]]; then
    ok "the same scan finds the context key and the new key in a waiting batch"
else
    fail "the scan did not find the keys of a waiting batch: the probe is blind"
fi
rm -f "waiting.$pid"

echo "$failures failed"
[[ $failures -eq 0 ]]
