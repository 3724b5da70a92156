#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The audit trail in a real SQLite file: many threads appending (every record
# there, fewer commits than records), the chain recomputed by a rule written
# from the documentation (audit_chain.py), records tampered with by the sqlite3
# program and named by verify, a writer shut out (Unavailable, then the chain
# continues without a gap), links refused, and export's time range.
#   audit_sqlite.sh PATH_TO_TALVEN PATH_TO_AUDIT_DRIVER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/check.sh"
cli=$(realpath "$1") driver=$(realpath "$2")
command -v sqlite3 >/dev/null || { echo "FAIL sqlite3 is missing (scripts/install-deps.sh service)"; exit 1; }
tmp=$(mktemp -d)
holder=
cleanup() {
    [[ -n $holder ]] && kill "$holder" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp" || exit 1
q() { sqlite3 -bail -cmd ".timeout $((10000 * ${TALVEN_TIMEOUT_FACTOR:-1}))" "$@"; }

# ---- many writers at once ------------------------------------------------------
out=$(guard 300 "$driver" audit.db one load 400 16)
check "concurrent appends all answered ($out)" [ "$?" = 0 ]
check "every record is in the file" [ "$(q audit.db 'SELECT count(*) FROM audit_records')" = 400 ]
commits=$(awk '{print $4}' <<<"$out")
check "concurrent records shared commits ($commits commits for 400 records)" [ "$commits" -lt 400 ]
check "seq runs 1..400" [ "$(q audit.db 'SELECT min(seq) || "-" || max(seq) || "-" || count(DISTINCT seq) FROM audit_records')" = 1-400-400 ]
check "the new file is private" [ "$(stat -c %a audit.db)" = 600 ]
check "the file is in WAL mode" [ "$(q audit.db 'PRAGMA journal_mode')" = wal ]
guard 60 "$driver" audit.db two load 30 3 >/dev/null
check "a second instance's records in the same file" [ "$(q audit.db "SELECT count(*) FROM audit_records WHERE instance='two'")" = 30 ]

rows() { q -tabs "$1" "SELECT instance, seq, time, client, kind, request_id, fields, issued, reason, key_fingerprint, code_sha256, prev, hash FROM audit_records ORDER BY instance, seq"; }
rows audit.db >rows.tsv
check "the documented rule recomputes every hash" python3 "$here/audit_chain.py" check rows.tsv
v=$("$cli" audit verify --audit audit.db)
check "verify passes an untouched store ($v)" [ "$v" = "verified 430 records in 2 chains" ]
v=$("$cli" audit verify --audit sqlite:audit.db)
check "sqlite:PATH names the same store" [ "$v" = "verified 430 records in 2 chains" ]

# ---- tampering: verify names the first broken link ---------------------------------
# name <TAB> SQL <TAB> what verify names
six=$(q audit.db "SELECT hash FROM audit_records WHERE instance='one' AND seq=6")
forged=$(q -separator $'\x1f' audit.db "SELECT instance, 7, time, 'front desk', 'access', 'forged', '{}', 1, '', key_fingerprint, code_sha256 FROM audit_records WHERE instance='one' AND seq=6" |
         python3 "$here/audit_chain.py" hash "$six")
while IFS=$'\t' read -r name sql want; do
    cp audit.db t.db
    q t.db "$sql" || { fail "$name: the tampering itself failed"; continue; }
    err=$("$cli" audit verify --audit t.db 2>&1 >/dev/null)
    rc=$?
    check "$name: verify fails (exit $rc)" [ $rc = 1 ]
    check "$name: verify names '$want' ($err)" grep -qF "$want:" <<<"$err"
done <<EOF2
a changed field	UPDATE audit_records SET client='someone else' WHERE instance='one' AND seq=7	instance one record 7
a changed outcome	UPDATE audit_records SET issued=1-issued WHERE instance='two' AND seq=12	instance two record 12
a changed hash	UPDATE audit_records SET hash=replace(hash, substr(hash, 1, 1), 'x') WHERE instance='one' AND seq=9	instance one record 9
a deleted record	DELETE FROM audit_records WHERE instance='one' AND seq=7	instance one record 8
the first record deleted	DELETE FROM audit_records WHERE instance='two' AND seq=1	instance two record 2
two records swapped	UPDATE audit_records SET seq=-seq WHERE instance='one' AND seq IN (7, 8); UPDATE audit_records SET seq=15-(-seq) WHERE instance='one' AND seq IN (-7, -8)	instance one record 7
a record moved to another chain	UPDATE audit_records SET instance='two', seq=31 WHERE instance='one' AND seq=400; UPDATE audit_records SET seq=400 WHERE instance='one' AND seq=399	instance one record 400
a record inserted by hand	UPDATE audit_records SET seq=seq+1000 WHERE instance='one' AND seq>=7; UPDATE audit_records SET seq=seq-999 WHERE instance='one' AND seq>=1000; INSERT INTO audit_records SELECT instance, 7, time, 'front desk', 'access', 'forged', '{}', 1, '', key_fingerprint, code_sha256, (SELECT hash FROM audit_records WHERE instance='one' AND seq=6), '$forged' FROM audit_records WHERE instance='one' AND seq=6	instance one record 8
EOF2

# ---- a writer shut out: Unavailable, and no gap once it is back ---------------------
cp audit.db held.db
coproc D { "$driver" held.db one lines 2>/dev/null; }
exec 3>&"${D[1]}" 4<&"${D[0]}"
ask() { echo "$1" >&3; IFS= read -r -t $((120 * ${TALVEN_TIMEOUT_FACTOR:-1})) answer <&4; echo "$answer"; }
check "appends before the lock" [ "$(ask append)" = "ok 401" ]
# Another process holds the write lock longer than the store waits for it:
# until the store has been seen refusing (the lock is let go through the
# holder's input, which also ends if this script does). The holder waits out
# the probe below, which takes the lock for a moment to see whether it is held.
mkfifo hold.sql
sqlite3 -cmd ".timeout $((60000 * ${TALVEN_TIMEOUT_FACTOR:-1}))" held.db <hold.sql &
holder=$!
exec 5>hold.sql
echo "BEGIN IMMEDIATE;" >&5
wait_for 10 sh -c "! sqlite3 -cmd '.timeout 0' held.db 'BEGIN IMMEDIATE; ROLLBACK;' 2>/dev/null"
a=$(ask append)
check "an append the store cannot commit is unavailable ($a)" [ "$a" = unavailable ]
check "the store is not ready while it cannot write" [ "$(ask ready)" = "not ready" ]
echo "ROLLBACK;" >&5
exec 5>&-
wait "$holder"
holder=
check "the store is ready again" [ "$(ask ready)" = ready ]
check "appends resume with the next seq (no gap)" [ "$(ask append)" = "ok 402" ]
exec 3>&- 4<&-
driver_pid=$D_PID
eval "exec ${D[1]}>&-"
wait "$driver_pid"
check "the chain verifies after the failed commit" "$cli" audit verify --audit held.db

# ---- files the store refuses ---------------------------------------------------------
: >target.db
ln -s target.db link.db
"$driver" link.db one load 1 1 2>err
check "a link in the store's place is refused (exit $?)" grep -q "symbolic link" err
check "nothing was written through the link" [ ! -s target.db ]
"$cli" audit verify --audit link.db 2>err
check "verify refuses the link too (exit $?)" grep -q "symbolic link" err
"$cli" audit verify --audit missing.db 2>err
rc=$?
check "verify of a missing store: exit 2 ($(cat err))" [ $rc = 2 ]

# ---- export ------------------------------------------------------------------------------
"$cli" audit export --audit audit.db >all.jsonl
check "export writes every record" [ "$(wc -l <all.jsonl)" = 430 ]
check "every exported line is a JSON object with its fields" python3 -c '
import json, sys
lines = [json.loads(l) for l in open("all.jsonl", encoding="utf-8")]
times = [l["time"] for l in lines]
assert times == sorted(times), "not oldest first"
assert all(isinstance(l["fields"], dict) and l["fields"]["note"] == "caf\u00e9 \u2603" for l in lines)
assert not any(l["issued"] and l["reason"] for l in lines)
'
from=$(q audit.db "SELECT time FROM audit_records WHERE instance='one' AND seq=50")
to=$(q audit.db "SELECT time FROM audit_records WHERE instance='one' AND seq=150")
want=$(q audit.db "SELECT count(*) FROM audit_records WHERE time >= '$from' AND time < '$to'")
"$cli" audit export --audit audit.db --from "$from" --to "$to" >range.jsonl
check "export of [from, to) has the records of that range ($want)" [ "$(wc -l <range.jsonl)" = "$want" ]
check "the range starts at its from" grep -q "\"time\":\"$from\"" <(head -1 range.jsonl)
day=${from%%T*}
check "a day as --from includes the whole day" [ "$("$cli" audit export --audit audit.db --from "$day" | wc -l)" = 430 ]
check "a day as --to leaves that day out" [ "$("$cli" audit export --audit audit.db --to "$day" | wc -l)" = 0 ]
for bad in 2026-13 "2026-12-18 10:00" 2026-12-18T10:11:12 2026-12-18T10:11:12.1234567Z; do
    "$cli" audit export --audit audit.db --from "$bad" >/dev/null 2>&1
    check "--from '$bad' is a usage error" [ $? = 2 ]
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
