#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The audit trail in a real PostgreSQL: Debian's server started here in a
# temporary directory (as an unprivileged user when the test runs as root),
# reached on a Unix socket in that directory with a free port number. Two
# instances share the database, each with its own chain; one instance's chain
# written by two processes at once; the server stopped (Unavailable, not
# ready) and started again (appends resume on the next seq); a record
# tampered with by psql and named by verify; export checked against psql.
# Exit 77 (skipped) when the server programs are not installed.
#   audit_postgres.sh PATH_TO_TALVEN PATH_TO_AUDIT_DRIVER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/check.sh"
cli=$(realpath "$1") driver=$(realpath "$2")
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [[ -z $bin || ! -x $bin/initdb || ! -x $bin/pg_ctl ]] || ! command -v psql >/dev/null; then
    echo "SKIP: no PostgreSQL server programs (install postgresql: scripts/install-deps.sh service)"
    exit 77
fi
tmp=$(mktemp -d)
chmod 755 "$tmp"
pg=$tmp/pg
mkdir "$pg"
as=()
if [[ $(id -u) = 0 ]]; then
    chown nobody "$pg"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
pgctl() { "${as[@]}" "$bin/pg_ctl" -D "$pg/data" -l "$pg/log" "$@"; }
cleanup() {
    pgctl -m immediate stop >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$tmp" || exit 1

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as[@]}" "$bin/initdb" -D "$pg/data" -U talven -A trust -E UTF8 --locale=C --no-sync >"$pg/initdb.log" 2>&1 ||
    { echo "FAIL initdb: $(tail -5 "$pg/initdb.log")"; exit 1; }
start() { pgctl -w -t $((60 * ${TALVEN_TIMEOUT_FACTOR:-1})) -o "-k $pg -p $port -c listen_addresses=" start >/dev/null; }
start || { echo "FAIL the server did not start: $(tail -5 "$pg/log")"; exit 1; }
uri="postgresql:///postgres?host=$pg&port=$port&user=talven"
sql() { psql -X -q -At -v ON_ERROR_STOP=1 "$uri" "${@:2}" -c "$1"; }

# ---- two instances at once, and one chain written by two processes ------------------
guard 300 "$driver" "$uri" east load 300 8 >east.out &
e=$!
guard 300 "$driver" "$uri" west load 300 8 >west.out &
w=$!
wait $e; re=$?
wait $w; rw=$?
check "two instances append at once (east: $(cat east.out), west: $(cat west.out))" [ $re = 0 -a $rw = 0 ]
check "no record lost" [ "$(sql "SELECT string_agg(instance || '=' || n, ' ' ORDER BY instance) FROM (SELECT instance, count(*) n FROM audit_records GROUP BY instance) c")" = "east=300 west=300" ]
check "concurrent records shared commits ($(cat east.out))" [ "$(awk '{print $4}' east.out)" -lt 300 ]
guard 300 "$driver" "$uri" north load 100 4 >/dev/null &
n1=$!
guard 300 "$driver" "$uri" north load 100 4 >/dev/null &
n2=$!
wait $n1; r1=$?
wait $n2; r2=$?
check "two processes of one instance: all answered" [ $r1 = 0 -a $r2 = 0 ]
check "their chain has every record once" [ "$(sql "SELECT count(*) || ' ' || max(seq) FROM audit_records WHERE instance = 'north'")" = "200 200" ]
sql "SELECT instance, seq, time, client, kind, request_id, fields, issued, reason, key_fingerprint, code_sha256, prev, hash FROM audit_records ORDER BY instance COLLATE \"C\", seq" \
    -F $'\t' >rows.tsv
check "the documented rule recomputes every hash" python3 "$here/audit_chain.py" check rows.tsv
v=$("$cli" audit verify --audit "$uri")
check "verify passes every chain ($v)" [ "$v" = "verified 800 records in 3 chains" ]

# ---- the server stopped and started under a running store -------------------------------
coproc D { "$driver" "$uri" east lines 2>/dev/null; }
exec 3>&"${D[1]}" 4<&"${D[0]}"
ask() { echo "$1" >&3; IFS= read -r -t $((120 * ${TALVEN_TIMEOUT_FACTOR:-1})) answer <&4; echo "$answer"; }
a=$(ask append)
check "an append with the server up ($a)" [ "$a" = "ok 301" ]
pgctl -m fast stop >/dev/null
a=$(ask append)
check "the server stopped: unavailable ($a)" [ "$a" = unavailable ]
check "the server stopped: not ready" [ "$(ask ready)" = "not ready" ]
"$driver" "$uri" south load 1 1 2>/dev/null
check "a store opened while the server is down: unavailable (exit $?)" [ $? = 3 ]
"$cli" audit verify --audit "$uri" >/dev/null 2>&1
rc=$?
check "verify while the server is down fails (exit $rc)" [ $rc = 1 ]
start || fail "the server did not start again"
check "the server back: ready" [ "$(ask ready)" = ready ]
a=$(ask append)
check "the server back: appends resume on the next seq ($a)" [ "$a" = "ok 302" ]
pgctl -m fast stop >/dev/null
start || fail "the server did not start again"
a=$(ask append)
check "a connection lost while idle is made again at once ($a)" [ "$a" = "ok 303" ]
exec 3>&- 4<&-
driver_pid=$D_PID
eval "exec ${D[1]}>&-"
wait "$driver_pid"
v=$("$cli" audit verify --audit "$uri")
check "the chains verify after the restarts ($v)" [ "$v" = "verified 803 records in 3 chains" ]

# ---- tampering and export ---------------------------------------------------------------------
sql "UPDATE audit_records SET reason = 'no reason' WHERE instance = 'west' AND seq = 42"
err=$("$cli" audit verify --audit "$uri" 2>&1 >/dev/null)
check "a changed record is named ($err)" grep -qF "instance west record 42:" <<<"$err"
"$cli" audit export --audit "$uri" >all.jsonl
check "export writes every record" [ "$(wc -l <all.jsonl)" = 803 ]
from=$(sql "SELECT time FROM audit_records WHERE instance = 'west' AND seq = 100")
to=$(sql "SELECT time FROM audit_records WHERE instance = 'west' AND seq = 200")
want=$(sql "SELECT count(*) FROM audit_records WHERE time >= '$from' AND time < '$to'")
got=$("$cli" audit export --audit "$uri" --from "$from" --to "$to" | wc -l)
check "export of [from, to) has that range's records ($got of $want)" [ "$got" = "$want" ]

echo "$failures failure(s)"
[ "$failures" = 0 ]
