#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Codes per second of `talven batch` with a key in a token, against the same
# batch with the key in a file, in one run. The token is SoftHSM2 in a
# throwaway directory, reached two ways: through p11-kit's server (another
# process, as a real HSM is) and with SoftHSM's module loaded directly. Each
# way is timed for one call per code (--pkcs11-chunk 0: CKM_AES_CBC where
# offered, else ECB per code) and for chunks of rows (three CKM_AES_ECB calls
# per chunk), then again with 1 ms added before every encryption call
# (bench/pkcs11_delay.c) to stand for a network HSM.
#   bench/token_speed.sh [ROWS] [DELAYED_ROWS]     (defaults 20000 and 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-20000}
slow_rows=${2:-1000}

scripts/install-deps.sh build cli tokens
cmake -S . -B build-bench-token -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF \
    -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_BENCH=OFF -DTALVEN_CLI_TOKENS=ON >/dev/null
cmake --build build-bench-token --target talven_cli -j 2
bin=$PWD/build-bench-token
cc -O2 -shared -fPIC $(pkg-config --cflags p11-kit-1) bench/pkcs11_delay.c -o "$bin/pkcs11_delay.so" -ldl
talven=$bin/cli/talven
softhsm=/usr/lib/softhsm/libsofthsm2.so
client=$(pkg-config --variable=p11_module_path p11-kit-1)/p11-kit-client.so

work=$(mktemp -d "$bin/token-XXXXXX")
server_pid=
cleanup() {
    [[ -z $server_pid ]] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$work"
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
export SOFTHSM2_CONF=$work/softhsm2.conf
softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 >/dev/null
printf 1234 >pin && chmod 600 pin
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >key && chmod 600 key
uri="pkcs11:token=bench;object=site?pin-source=$work/pin"
"$talven" keygen "$uri" --import key --pkcs11-module "$softhsm"
p11-kit server -f --provider "$softhsm" -n "$work/server.sock" "pkcs11:token=bench" >server.out 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [[ -S server.sock ]] && break; sleep 0.1; done
export P11_KIT_SERVER_ADDRESS=unix:path=$work/server.sock
{ echo kind,id; seq 1 "$rows" | sed 's/^/id4,/'; } >in.csv
{ echo kind,id; seq 1 "$slow_rows" | sed 's/^/id4,/'; } >slow.csv
"$talven" batch in.csv --key-file key -o file.csv
"$talven" batch slow.csv --key-file key -o slowfile.csv

# rate NAME INPUT REFERENCE ARGS...: codes per second of one batch, checked
# against the file key's output.
rate() {
    local name=$1 input=$2 reference=$3 start end n how
    shift 3
    n=$(($(wc -l <"$input") - 1))
    start=$(date +%s.%N)
    how=$("$talven" batch "$input" -o out.csv -v "$@" 2>&1 >/dev/null | sed -n 's/.* with //p')
    end=$(date +%s.%N)
    cmp -s out.csv "$reference" || { echo "token_speed: $name made other codes" >&2; exit 1; }
    printf '%-44s %7d %10.0f   %s\n' "$name" "$n" "$(awk -v n="$n" -v a="$start" -v b="$end" 'BEGIN { print n / (b - a) }')" "$how"
}
printf '%-44s %7s %10s   %s\n' "" rows "codes/s" "how"
rate "file key" in.csv file.csv --key-file key
rate "p11-kit server, one call per code" in.csv file.csv --key "$uri" --pkcs11-module "$client" --pkcs11-chunk 0
rate "p11-kit server, chunks of 256" in.csv file.csv --key "$uri" --pkcs11-module "$client"
rate "SoftHSM directly, one call per code" in.csv file.csv --key "$uri" --pkcs11-module "$softhsm" --pkcs11-chunk 0
rate "SoftHSM directly, chunks of 256" in.csv file.csv --key "$uri" --pkcs11-module "$softhsm"
export TALVEN_DELAY_US=1000
TALVEN_DELAY_MODULE=$client rate "+1 ms: p11-kit server, one call per code" slow.csv slowfile.csv \
    --key "$uri" --pkcs11-module "$bin/pkcs11_delay.so" --pkcs11-chunk 0
TALVEN_DELAY_MODULE=$client rate "+1 ms: p11-kit server, chunks of 256" in.csv file.csv \
    --key "$uri" --pkcs11-module "$bin/pkcs11_delay.so"
TALVEN_DELAY_MODULE=$softhsm rate "+1 ms: SoftHSM directly, one call per code" slow.csv slowfile.csv \
    --key "$uri" --pkcs11-module "$bin/pkcs11_delay.so" --pkcs11-chunk 0
TALVEN_DELAY_MODULE=$softhsm rate "+1 ms: SoftHSM directly, chunks of 256" in.csv file.csv \
    --key "$uri" --pkcs11-module "$bin/pkcs11_delay.so"
