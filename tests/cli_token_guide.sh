#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The token guide as a reader pastes it: its first two shell blocks (a SoftHSM2
# token under the home directory, then the same key through p11-kit's server
# and client module) run unchanged in a home of their own, outside a login
# session, with talven on PATH and the sample batches where the source tree
# has them. Only the line that installs packages is left out.
#   cli_token_guide.sh PATH_TO_TALVEN GUIDE.md SAMPLES_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$(realpath "$1") guide=$(realpath "$2") samples=$(realpath "$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/tree/examples"
cp -r "$samples" "$tmp/tree/examples/batch"
cd "$tmp/tree" || exit 1

# The guide's first two ```sh blocks, as one script.
awk '/^```sh$/ { n++; inside = n <= 2; next } /^```/ { inside = 0 } inside' "$guide" |
    grep -v '^scripts/install-deps.sh ' >pasted.sh
check "the guide's blocks found" grep -q 'p11-kit server' pasted.sh

# A fresh login-less shell: no token settings, no runtime directory; the
# server the second block starts is stopped when the script ends.
env -i PATH="$(dirname "$cli"):/usr/bin:/bin" HOME="$tmp/home" TMPDIR="$tmp" LANG=C.UTF-8 \
    bash -e -c 'trap '\''[ -z "${P11_KIT_SERVER_PID:-}" ] || kill "$P11_KIT_SERVER_PID"'\'' EXIT
                . ./pasted.sh' >out 2>err
rc=$?
check "the pasted blocks run to the end (exit $rc: $(tail -n 3 err | tr '\n' ' '))" [ $rc -eq 0 ]
check "... the code sealed in the token passes the device's checks" grep -qx 'check    ok' out
check "... the sample batch coded in the token, every row" \
    [ "$(grep -cE ',[0-9A-F]{96}$' codes-coded.csv)" -eq "$(($(wc -l <examples/batch/codes.csv) - 1))" ]
# The second block's code, sealed through the server, under the first's key.
code=$(grep -oE '^[0-9A-F]{96}$' out | tail -n 1)
check "... the code made through the server opens under the token's key" bash -c \
    "echo '$code' | SOFTHSM2_CONF='$tmp/home/softhsm/softhsm2.conf' '$cli' inspect - \
        --key 'pkcs11:token=provisioning;object=site?pin-source=$tmp/home/softhsm/pin&module-path=/usr/lib/softhsm/libsofthsm2.so' |
     grep -qx 'id       7'"

echo "$failures failed"
[[ $failures -eq 0 ]]
