#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Requests per second of `talven serve` under wrk (keep-alive, one run):
# POST /v1/codes with a key file and the SQLite audit against the same
# server's /healthz (target: codes at least 30 % of /healthz), with p50 and p99
# latency; then the audit in PostgreSQL with one instance and with two on the
# same database, and the key in SoftHSM behind p11-kit's server, where those
# are installed. Timings are reported, never asserted.
#   bench/service_speed.sh [SECONDS]      (default 10 a run)
#   TALVEN=path/to/talven                 use that program instead of building one
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
connections=${TALVEN_BENCH_CONNECTIONS:-128}
threads=${TALVEN_BENCH_THREADS:-128}

if [[ -z ${TALVEN:-} ]]; then
    scripts/install-deps.sh build cli service tokens
    cmake -S . -B build-bench-service -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF \
        -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_BENCH=OFF -DTALVEN_BUILD_SERVICE=ON >/dev/null
    cmake --build build-bench-service --target talven_cli -j 2
    TALVEN=$PWD/build-bench-service/cli/talven
fi
TALVEN=$(realpath "$TALVEN")
lua=$PWD/bench/service_codes.lua

work=$(mktemp -d)
chmod 755 "$work"
pids=()
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
as_user=()
[[ $(id -u) -ne 0 ]] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
pg_up=false
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    if $pg_up; then "${as_user[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$work"

export TALVEN_BENCH_TOKEN=$(openssl rand -hex 24)
hash=$(printf %s "$TALVEN_BENCH_TOKEN" | sha256sum | cut -d' ' -f1)
cat >clients.json <<JSON
{"clients": [{"name": "bench", "token_sha256": "$hash", "kinds": ["id4"], "rate": 1000000, "burst": 1000000}]}
JSON
"$TALVEN" keygen site.key >/dev/null

# serve NAME ARGS...: starts a server; its port in $port.
serve() {
    local name=$1; shift
    rm -f "$name.port"
    "$TALVEN" serve --config clients.json --listen 127.0.0.1:0 --insecure-local --port-file "$name.port" --threads "$threads" \
        --instance "$name" "$@" 2>"$name.log" &
    pids+=($!)
    for _ in $(seq 1 200); do [[ -s $name.port ]] && break; sleep 0.05; done
    [[ -s $name.port ]] || { echo "service $name did not start: $(cat "$name.log")" >&2; exit 1; }
    port=$(cat "$name.port")
}
stop_last() {
    local p=${pids[-1]}
    kill -TERM "$p"; wait "$p" || true
    unset 'pids[-1]'
}
# run URL [lua]: "requests/s p50 p99" (latencies in ms).
run() {
    local out
    out=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency ${2:+-s "$2"} "$1")
    awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /Requests\/sec/ { rps = $2 }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        / Non-2xx/ { bad = $NF }
        END { printf "%.0f %.2f %.2f %s\n", rps, p50, p99, (bad == "" ? 0 : bad) }' <<<"$out"
}
row() { printf '| %-44s | %9s | %8s | %8s | %s\n' "$@"; }

echo "talven serve under wrk: 2 threads, $connections connections, ${seconds}s a run, $(nproc) cores"
row "what" "req/s" "p50 ms" "p99 ms" "non-2xx"
row "---" "---" "---" "---" "---"

serve file -k site.key --audit "sqlite:$work/audit.sqlite"
read -r h_rps h50 h99 hbad < <(run "http://127.0.0.1:$port/healthz")
row "GET /healthz" "$h_rps" "$h50" "$h99" "$hbad"
read -r c_rps c50 c99 cbad < <(run "http://127.0.0.1:$port/v1/codes" "$lua")
row "POST /v1/codes, key file, SQLite audit" "$c_rps" "$c50" "$c99" "$cbad"
stop_last
"$TALVEN" audit verify --audit "sqlite:$work/audit.sqlite" >/dev/null
ratio=$(awk -v c="$c_rps" -v h="$h_rps" 'BEGIN { printf "%.0f", 100 * c / h }')
verdict=$( ((ratio >= 30)) && echo ok || echo NO)
echo "codes/s against /healthz: $ratio % (target >= 30 %): $verdict"

if [[ -n $pg_bin ]]; then
    mkdir pg
    [[ ${#as_user[@]} -eq 0 ]] || chown nobody:nogroup pg
    pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    "${as_user[@]}" "$pg_bin/initdb" -D pg/data -U talven --auth=trust -E UTF8 >/dev/null
    "${as_user[@]}" "$pg_bin/pg_ctl" -D pg/data -l pg/log -w \
        -o "-k $work/pg -c listen_addresses='' -p $pg_port" start >/dev/null
    pg_up=true
    uri="postgresql:///postgres?host=$work/pg&port=$pg_port&user=talven"
    serve pg1 -k site.key --audit "$uri"
    read -r p_rps p50 p99 pbad < <(run "http://127.0.0.1:$port/v1/codes" "$lua")
    row "POST /v1/codes, key file, PostgreSQL audit" "$p_rps" "$p50" "$p99" "$pbad"
    port1=$port
    serve pg2 -k site.key --audit "$uri"
    port2=$port
    # Two instances on one database, each under its own wrk.
    run "http://127.0.0.1:$port1/v1/codes" "$lua" >one.out &
    w1=$!
    run "http://127.0.0.1:$port2/v1/codes" "$lua" >two.out
    wait $w1
    read -r r1 a50 a99 abad <one.out
    read -r r2 b50 b99 bbad <two.out
    row "... two instances on one PostgreSQL (sum)" "$((r1 + r2))" "$a50/$b50" "$a99/$b99" "$((abad + bbad))"
    stop_last; stop_last
    "$TALVEN" audit verify --audit "$uri" >/dev/null
else
    echo "(PostgreSQL not installed: its rows left out)"
fi

softhsm=/usr/lib/softhsm/libsofthsm2.so
client=$(pkg-config --variable=p11_module_path p11-kit-1 2>/dev/null)/p11-kit-client.so
if [[ -e $softhsm && -e $client ]] && command -v p11-kit >/dev/null; then
    mkdir tokens
    printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
    export SOFTHSM2_CONF=$work/softhsm2.conf
    softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 >/dev/null
    printf 1234 >pin && chmod 600 pin
    p11-kit server -f --provider "$softhsm" -n "$work/p11.sock" "pkcs11:token=bench" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 1 100); do [[ -S p11.sock ]] && break; sleep 0.05; done
    export P11_KIT_SERVER_ADDRESS=unix:path=$work/p11.sock
    "$TALVEN" keygen "pkcs11:token=bench;object=site?pin-source=$work/pin" --import site.key \
        --pkcs11-module "$client" >/dev/null
    serve token --key "pkcs11:token=bench;object=site?pin-source=$work/pin" --pkcs11-module "$client" \
        --audit "sqlite:$work/token.sqlite"
    read -r t_rps t50 t99 tbad < <(run "http://127.0.0.1:$port/v1/codes" "$lua")
    row "POST /v1/codes, token via p11-kit server, SQLite" "$t_rps" "$t50" "$t99" "$tbad"
    stop_last
else
    echo "(SoftHSM or p11-kit not installed: the token row left out)"
fi
