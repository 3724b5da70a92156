#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The companion with keys in a PKCS#11 token: SoftHSM2 in a throwaway token
# directory, served from a process of its own by p11-kit's server and reached
# through p11-kit's client module, as a real HSM is reached; one case loads
# SoftHSM's module directly. Oracles: OpenSSL (the codes), pkcs11-tool and
# PyKCS11 (what the token holds), gdb's gcore (what the companion's memory
# holds; an interposed free(), what it gives back).
#   cli_tokens.sh PATH_TO_TALVEN SOFTHSM_MODULE CLIENT_MODULE SHIM
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$(realpath "$1") softhsm=$2 client=$3 shim=$(realpath "$4")
tmp=$(mktemp -d)
server_pid= lost_pid=
cleanup() {
    [[ -n $lost_pid ]] && kill -- -"$lost_pid" 2>/dev/null
    for p in $server_pid $lost_pid; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$tmp" || exit 1

# PyKCS11 is Debian's python3-pykcs11, for the system's Python.
py=python3
$py -c 'import PyKCS11' 2>/dev/null || py=/usr/bin/python3

# ---- the token, and the server in a process of its own ------------------------
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$tmp" >softhsm2.conf
export SOFTHSM2_CONF=$tmp/softhsm2.conf
# A PIN too long to sit inside a string object: it lives on the heap, where
# the scans of freed blocks below look for it.
userpin=7315-0826-4491-5570
softhsm2-util --init-token --free --label talven-test --pin $userpin --so-pin 5678 >/dev/null || { echo "FAIL no token"; exit 1; }
printf $userpin >pin && chmod 600 pin
printf 9999 >badpin && chmod 600 badpin

p11-kit server -f --provider "$softhsm" -n "$tmp/server.sock" "pkcs11:token=talven-test" >server.out 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [[ -S server.sock ]] && break; sleep 0.1; done
[[ -S server.sock ]] || { echo "FAIL the server did not start: $(cat server.out)"; exit 1; }
export P11_KIT_SERVER_ADDRESS=unix:path=$tmp/server.sock

# A key of this run only: a published test key would also sit in the libraries'
# self-test data, which the memory scan below would find.
key=$(openssl rand -hex 16)
echo $key >key && chmod 600 key
echo 00112233445566778899aabbccddeeff >otherkey && chmod 600 otherkey
token() { echo "pkcs11:token=talven-test;object=$1?pin-source=$tmp/${2:-pin}"; }
site=$(token site)
# Through the server: the client module.
t() { "$cli" "$@" --pkcs11-module "$client"; }
p11() { pkcs11-tool --module "$softhsm" --token-label talven-test --pin $userpin "$@" 2>/dev/null; }
# plain CODE KEYHEX: the record under the key, as lowercase hex (OpenSSL).
plain() {
    printf "$(sed 's/../\\x&/g' <<<"$1")" | openssl enc -d -aes-128-cbc -K "$2" \
        -iv 00000000000000000000000000000000 -nopad 2>/dev/null | od -An -tx1 -v | tr -d ' \n'
}

# ---- keys put in with the companion, seen by pkcs11-tool -----------------------
check "keygen --import through the server" t keygen "pkcs11:token=talven-test;object=site;id=%01?pin-source=$tmp/pin" --import key
check "keygen in the token" t keygen "$(token fresh)"
objects=$(p11 --list-objects --type secrkey)
entry() { awk -v l="$1" '/^Secret Key Object/ {o=$0; next} {o = o "\n" $0} /label:/ && $2 == l {f=1} f && /Access:/ {print o; exit}' <<<"$objects"; }
for o in site fresh; do
    e=$(entry "$o")
    check "$o: an AES-128 key, sensitive, not extractable, encrypt and decrypt" \
        bash -c '[[ $1 == *"AES length 16"* && $1 == *sensitive* && $1 == *encrypt* && $1 == *decrypt* ]] &&
                 ! grep -Eq "Access:( +|.*, )extractable" <<<"$1" && ! grep -q VALUE <<<"$1"' _ "$e"
done
if [[ $(p11 --list-objects --type secrkey --id 01) == *"label:"*site* ]]; then ok "site carries the URI's id"
else fail "site carries the URI's id"; fi
# A session that has not logged in sees neither key (they are private).
public=$(pkcs11-tool --module "$softhsm" --token-label talven-test --list-objects 2>&1)
check "... a session not logged in sees neither key" \
    bash -c '[[ $? -eq 0 && $1 != *"label:"*site* && $1 != *"label:"*fresh* ]]' _ "$public"
echo $userpin >pin-nl && chmod 600 pin-nl
check "a PIN file ending in a newline (echo PIN >FILE) logs in" \
    [ "$(t id4 7 --key "$(token site pin-nl)")" == "$("$cli" id4 7 --key-file key)" ]

# ---- every kind of code: token key == file key -------------------------------
kinds=(
    "id4 7"
    "id7 72057594037927935"
    "light --mode 3 --value 250 --level 2"
    "setdefaultkey"
    "access --ident 7 --datetime1 2024-03-01T08:00:00 --datetime2 2024-12-31T23:59:59 --time1 08:00:00 --time2 18:30:00 --value1 258"
)
for k in "${kinds[@]}"; do
    want=$("$cli" $k --key-file key)
    check "${k%% *} through the server equals the file key's code" [ "$(t $k --key "$site")" == "$want" ]
    check "${k%% *} with SoftHSM loaded directly (module-path)" \
        [ "$("$cli" $k --key "$site&module-path=$softhsm")" == "$want" ]
done
echo 000102030405060708090a0b0c0d0e0f >carried && chmod 600 carried
check "setkey through the server equals the file key's code" \
    [ "$(t setkey --new-key-file carried --key "$site")" == "$("$cli" setkey --new-key-file carried --key-file key)" ]
code=$(t id4 7 --key "$site")
check "OpenSSL opens a token code with the imported key" \
    [ "$(plain "$code" $key)" == "5052535107000000020000$(printf '0%.0s' $(seq 1 74))" ]

# pkcs11-tool seals a plain record in the token (CBC, zero IV, SoftHSM directly).
printf "$(sed 's/../\\x&/g' <<<"$(plain "$code" $key)")" >record.bin
pkcs11-tool --module "$softhsm" --token-label talven-test --pin $userpin --encrypt --id 01 -m AES-CBC \
    --iv 00000000000000000000000000000000 --input-file record.bin --output-file sealed.bin >p11.out 2>&1 ||
    echo "pkcs11-tool --encrypt: $(grep -i error p11.out)"
sealed=$(od -An -tx1 -v sealed.bin | tr -d ' \n' | tr a-f A-F)
check "pkcs11-tool's sealing of the record gives the same code" [ "$sealed" == "$code" ]
[[ $sealed == "$code" ]] || echo "     pkcs11-tool: $sealed, talven: $code, record $(od -An -tx1 -v record.bin | tr -d ' \n')"

# ---- how sealing is done, once per run ---------------------------------------
check "through the server: CBC refused, ECB with the chaining here" \
    bash -c '"$@" 2>&1 >/dev/null | grep -q "CKM_AES_ECB, the chaining done here"' _ "$cli" id4 7 --key "$site" -v \
    --pkcs11-module "$client"
check "SoftHSM directly: CBC" \
    bash -c '"$@" 2>&1 >/dev/null | grep -q "CKM_AES_CBC"' _ "$cli" id4 7 --key "$site&module-path=$softhsm" -v

# ---- batches: chunked ECB and one call per code ------------------------------
{
    echo "kind,id,mode,level,value,new_key,ident,datetime1,datetime2,time1,time2"
    for i in $(seq 1 300); do echo "id4,$i,,,,,,,,,"; done
    echo "light,,3,2,250,,,,,,"
    echo "setkey,,,,,000102030405060708090a0b0c0d0e0f,,,,,"
    echo "access,,,,,,9,2024-03-01T08:00:00,2024-12-31T23:59:59,08:00:00,18:30:00"
} >rows.csv
"$cli" batch rows.csv --key-file key -o file.csv
for chunk in 256 7 1 0; do
    rm -f tok.csv
    t batch rows.csv --key "$site" --pkcs11-chunk $chunk -o tok.csv
    check "batch through the server, --pkcs11-chunk $chunk: the file key's rows" cmp -s file.csv tok.csv
done
"$cli" batch rows.csv --key "$site&module-path=$softhsm" -o direct.csv
check "batch with SoftHSM directly, chunked: the file key's rows" cmp -s file.csv direct.csv
# A round of token calls waits for 1 MiB of rows at most, whatever the chunk:
# 400 rows of 64 kB (26 MB) in chunks of 4096 take about the memory of the
# same rows under a file key (a chunk held whole took all 26 MB and more).
awk -v note="$(head -c 64000 /dev/zero | tr '\0' x)" \
    'BEGIN { print "kind,id,note"; for (i = 1; i <= 400; i++) print "id4," i "," note }' >wide.csv
peak_kb() {
    python3 -c 'import resource, subprocess, sys
rc = subprocess.call(sys.argv[1:], stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if rc == 0 else -1)' "$@"
}
file_kb=$(peak_kb "$cli" batch wide.csv --key-file key -o wide-file.csv)
token_kb=$(peak_kb "$cli" batch wide.csv --key "$site" --pkcs11-module "$client" --pkcs11-chunk 4096 -o wide-token.csv)
check "wide rows in chunks of 4096: within 8 MB of a file key's batch (token $token_kb KB, file $file_kb KB)" \
    [ "$file_kb" -gt 0 -a "$token_kb" -gt 0 -a $((token_kb - file_kb)) -lt 8192 ]
check "... and the same rows" cmp -s wide-file.csv wide-token.csv

# ---- inspect through the token ------------------------------------------------
for k in "${kinds[@]}"; do
    c=$("$cli" $k --key-file key)
    t inspect "$c" --key "$site" >/dev/null
    check "inspect through the token accepts ${k%% *}" [ $? -eq 0 ]
done
other=$("$cli" id4 7 --key-file otherkey)
out=$(t inspect "$other" --key "$site"); rc=$?
check "inspect through the token refuses a code under another key (exit 1)" [ $rc -eq 1 ]
check "... with the device's reason" grep -q "FAILED" <<<"$out"
check "inspect --json through the token" bash -c '[[ $("$1" inspect "$2" --key "$3" --pkcs11-module "$4" --json) == *"\"verdict\":\"ok\""* ]]' \
    _ "$cli" "$code" "$site" "$client"

# ---- keys that must be refused, made with pkcs11-tool and PyKCS11 --------------
p11 --keygen --key-type AES:32 --label wide >/dev/null
p11 --keygen --key-type AES:16 --label leaky --extractable >/dev/null
$py - "$softhsm" "$userpin" <<'EOF' || fail "PyKCS11 could not make the test keys"
import sys, PyKCS11
from PyKCS11 import LowLevel as L
lib = PyKCS11.PyKCS11Lib(); lib.load(sys.argv[1])
slot = [s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == "talven-test"][0]
s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION); s.login(sys.argv[2])
for label, enc, dec in (("noencrypt", False, True), ("nodecrypt", True, False)):
    s.createObject([(L.CKA_CLASS, L.CKO_SECRET_KEY), (L.CKA_KEY_TYPE, L.CKK_AES), (L.CKA_TOKEN, True),
                    (L.CKA_PRIVATE, True), (L.CKA_SENSITIVE, True), (L.CKA_EXTRACTABLE, False),
                    (L.CKA_ENCRYPT, enc), (L.CKA_DECRYPT, dec), (L.CKA_LABEL, label), (L.CKA_VALUE, bytes(16))])
EOF
# refused NAME WANTED_MESSAGE ARGS...: exit 2, nothing on standard output, one line naming the fault
refused() {
    local name=$1 want=$2 out err rc; shift 2
    out=$("$@" 2>err </dev/null); rc=$?
    err=$(cat err)
    if [[ $rc -eq 2 && -z $out && $err == *"$want"* && $(wc -l <err) -eq 1 ]]; then ok "refused: $name"
    else fail "refused: $name (exit $rc, stdout '${out:0:40}', stderr: $err)"; fi
}
refused "no such token" "no token matches" t id4 7 --key "pkcs11:token=nope;object=site?pin-source=$tmp/pin"
refused "no such object" "no secret key" t id4 7 --key "$(token absent)"
# The client module without a server shows no token: the companion says why.
refused "the client module, no server address and no XDG_RUNTIME_DIR" \
    "P11_KIT_SERVER_ADDRESS and XDG_RUNTIME_DIR are both unset" env -u P11_KIT_SERVER_ADDRESS -u XDG_RUNTIME_DIR "$cli" id4 7 --key "$site" --pkcs11-module "$client"
refused "the client module, a server address where nothing listens" "nothing listens at '$tmp/gone.sock'" \
    env P11_KIT_SERVER_ADDRESS=unix:path=$tmp/gone.sock "$cli" id4 7 --key "$site" --pkcs11-module "$client"
refused "wrong PIN" "wrong PIN" t id4 7 --key "$(token site badpin)"
refused "an AES-256 key" "not an AES-128 key" t id4 7 --key "$(token wide)"
refused "a key without CKA_ENCRYPT" "may not encrypt" t id4 7 --key "$(token noencrypt)"
refused "inspect with a key without CKA_DECRYPT" "may not decrypt" t inspect "$code" --key "$(token nodecrypt)"
refused "a module that cannot be loaded" "cannot load the PKCS#11 module" \
    "$cli" id4 7 --key "$site" --pkcs11-module "$tmp/no-such-module.so"
refused "pin-value in the URI" "pin-value is refused" t id4 7 --key "pkcs11:token=talven-test;object=site?pin-value=1234"
# Every attribute of the URI counts, once: slot-* and library-* as p11-kit
# matches them; a repeated one is refused. A module is loaded only from a
# file that no one else may change.
refused "a repeated URI attribute" "'object' appears twice in the URI" \
    t id4 7 --key "pkcs11:token=talven-test;object=site;object=other?pin-source=$tmp/pin"
refused "a slot-description no slot has" "no token matches" \
    t id4 7 --key "pkcs11:token=talven-test;object=site;slot-description=nowhere?pin-source=$tmp/pin"
refused "a library-manufacturer of another module" "does not match the URI's library" \
    "$cli" id4 7 --key "pkcs11:token=talven-test;object=site;library-manufacturer=Nobody?pin-source=$tmp/pin&module-path=$softhsm"
out=$("$cli" id4 7 --key "pkcs11:token=talven-test;object=site;library-manufacturer=SoftHSM?pin-source=$tmp/pin&module-path=$softhsm")
check "... the module's own library-manufacturer matches" [ ${#out} -eq 96 ]
cp "$softhsm" shared-module.so && chmod 666 shared-module.so
refused "a module others may write to" "writable by no one else" \
    "$cli" id4 7 --key "pkcs11:token=talven-test;object=site?pin-source=$tmp/pin&module-path=$tmp/shared-module.so"
# A PIN file is read as a key file is: never a FIFO (it would hold the run),
# never through a link; one that others may read draws a warning.
mkfifo pin.fifo && ln -s pin pin.link && cp pin pin.shared && chmod 644 pin.shared
refused "a FIFO as pin-source" "is not a regular file" guard 60 "$cli" id4 7 --key "$(token site pin.fifo)" \
    --pkcs11-module "$client"
refused "a link as pin-source" "symbolic links" t id4 7 --key "$(token site pin.link)"
out=$(t id4 7 --key "$(token site pin.shared)" 2>err)
check "a PIN file others may read: one warning, the code made" \
    [ ${#out} -eq 96 -a "$(grep -c "warning: PIN file .* is readable by group or others" err)" -eq 1 ]
refused "no PIN and no terminal" "needs a PIN" t id4 7 --key "pkcs11:token=talven-test;object=site"
refused "no module" "no PKCS#11 module" "$cli" id4 7 --key "$site"
refused "a key file given to --key" "expected a PKCS#11 URI" "$cli" id4 7 --key key
refused "keygen over an existing object" "already holds" t keygen "$site"
# One rule for the names of new objects, as for a batch's new_key cells.
for bad in a%00b a%1Bb; do
    refused "keygen: a label holding ${bad:1:3}" "expected the name of a key object to create" \
        t keygen "pkcs11:token=talven-test;object=$bad?pin-source=$tmp/pin"
done
refused "keygen: a new label with an id the token holds" "already holds an object with that id" \
    t keygen "pkcs11:token=talven-test;object=unheld;id=%01?pin-source=$tmp/pin"
p11 --keygen --key-type AES:16 --label twin --id 21 >/dev/null
p11 --keygen --key-type AES:16 --label twin --id 22 >/dev/null
refused "two keys of one label" "more than one key" t id4 7 --key "$(token twin)"
refused "two keys named" "exactly one" t id4 7 --key "$site" --key-file key
check "a key the token lets out draws a warning" \
    bash -c '"$@" 2>&1 >/dev/null | grep -q "warning: the token lets its key out"' _ "$cli" id4 7 --key "$(token leaky)" --pkcs11-module "$client"
check "... and the code is made" bash -c '[[ $("$@" 2>/dev/null | wc -c) -eq 97 ]]' _ "$cli" id4 7 --key "$(token leaky)" --pkcs11-module "$client"

# ---- rotation without a key on disk -------------------------------------------
before=$(ls -A)
rot=$(t setkey --key "$site" --new-key-into "$(token next)"); rc=$?
check "setkey --new-key-into: exit 0, one code" bash -c '[[ $0 -eq 0 && ${#1} -eq 96 ]]' "$rc" "$rot"
check "... writes no file" [ "$(ls -A)" == "$before" ]
e=$(p11 --list-objects --type secrkey | awk -v l=next '/^Secret Key Object/ {o=$0; next} {o = o "\n" $0} /label:/ && $2 == l {f=1} f && /Access:/ {print o; exit}')
check "... the new object exists, AES-128, not extractable" \
    bash -c '[[ $1 == *"AES length 16"* && $1 == *sensitive* ]] && ! grep -Eq "Access:( +|.*, )extractable" <<<"$1"' _ "$e"
record=$(plain "$rot" $key)
check "... the code is a key change (opened with the old key)" [ "${record:0:20}" == "50525351a5a5a5a50010" ]
echo "${record:20:32}" >recovered && chmod 600 recovered
check "... a code sealed with the new object equals one made with the carried key" \
    [ "$(t id4 7 --key "$(token next)")" == "$("$cli" id4 7 --key-file recovered)" ]
refused "rotation into an existing object makes no code" "already holds" t setkey --key "$site" --new-key-into "$(token next)"
refused "rotation needs the current key in a token" "must be in a token" "$cli" setkey --key-file key --new-key-into "$(token other)"

# A batch rotates per row: new_key names the object; the output has fingerprints.
printf 'kind,id,new_key\nid4,1,\nsetkey,,row-a\nid4,2,\nsetkey,,row-b\n' >rot.csv
t batch rot.csv --key "$site" --new-key-into "pkcs11:token=talven-test?pin-source=$tmp/pin" -o rot-out.csv
check "batch --new-key-into: exit 0" [ $? -eq 0 ]
"$cli" batch <(printf 'kind,id\nid4,1\nid4,2\n') --input-format csv --key-file key -o rot-file.csv
check "... the other rows are the file key's" \
    [ "$(sed -n '2p;4p' rot-out.csv | cut -d, -f4)" == "$(tail -n 2 rot-file.csv | cut -d, -f3)" ]
for n in 3 5; do
    label=row-$([[ $n == 3 ]] && echo a || echo b)
    row=$(sed -n "${n}p" rot-out.csv)
    record=$(plain "${row##*,}" $key)
    echo "${record:20:32}" >"$label.key" && chmod 600 "$label.key"
    print=$(printf "$(sed 's/../\\x&/g' <<<"${record:20:32}")" | openssl dgst -sha256 -r | cut -c1-8)
    check "... $label: the row carries only the new key's fingerprint" [ "$(cut -d, -f3 <<<"$row")" == "sha256:$print" ]
    check "... $label: the object seals as the carried key" \
        [ "$(t id4 7 --key "$(token $label)")" == "$("$cli" id4 7 --key-file "$label.key")" ]
done

# A run that writes no code leaves no object behind: a later bad row (no object
# is made before every row passed), a refused later object, an output that
# cannot be written; the fixed file then runs.
made() { p11 --list-objects --type secrkey | awk -v l="$1" '/label:/ && $2 == l {f=1} END {exit !f}'; }
into="pkcs11:token=talven-test?pin-source=$tmp/pin"
printf 'kind,id,new_key\nsetkey,,orphan-a\nid4,4294967296,\n' >orphan.csv
printf 'kind,id,new_key\nsetkey,,orphan-b\nsetkey,,orphan-b\n' >orphan-twice.csv
printf 'kind,id,new_key\nsetkey,,orphan-a\nid4,1,\n' >orphan-fixed.csv
for run in "2 orphan-a orphan.csv -o orphan-out.csv" "2 orphan-b orphan-twice.csv -o orphan-out.csv" \
           "1 orphan-a orphan-fixed.csv -o /dev/full"; do
    read -r want label args <<<"$run"
    t batch $args --key "$site" --new-key-into "$into" 2>err
    rc=$?
    made "$label" && left=yes || left=no
    check "rotation batch $args: exit $want, no object $label left" [ $rc -eq "$want" -a $left == no ]
done
# keygen's rule for a new object's name, in a batch row.
printf 'kind,id,new_key\nsetkey,,esc\033name\n' >esc.csv
t batch esc.csv --key "$site" --new-key-into "$into" -o esc-out.csv 2>err
check "a batch row naming a new object with ESC: a bad row by keygen's rule, nothing made" \
    [ $? -eq 2 -a ! -e esc-out.csv -a "$(grep -c '^esc.csv:2: .*expected the name of a key object to create' err)" -eq 1 ]
t batch orphan-fixed.csv --key "$site" --new-key-into "$into" -o orphan-out.csv
rc=$?
made orphan-a && left=yes || left=no
check "... the fixed file then runs, and keeps its object" [ $rc -eq 0 -a $left == yes ]
t setkey --key "$site" --new-key-into "$(token orphan-c)" -o /dev/full 2>/dev/null
rc=$?
made orphan-c && left=yes || left=no
check "setkey --new-key-into to an output that fails: exit 1, no object" [ $rc -eq 1 -a $left == no ]

# ---- a token lost half-way -------------------------------------------------------
# A server of its own is stopped while a batch writes its images: one line,
# exit 1, and nothing left (no output, no image, no temporary file).
{ echo kind,id; seq 1 20000 | sed 's/^/id4,/'; } >many.csv
images_begun() { [[ -n $(find lost/img -name '.*.png.*' 2>/dev/null | head -n 1) || ! -d /proc/$pid ]]; }
for i in $(seq 1 "${TALVEN_TOKEN_LOSSES:-3}"); do
    rm -rf lost lost.sock && mkdir lost
    # In a process group of its own: the server serves each client from a
    # child, and the whole group goes.
    setsid p11-kit server -f --provider "$softhsm" -n "$tmp/lost.sock" "pkcs11:token=talven-test" >/dev/null 2>&1 &
    lost_pid=$!
    wait_for 10 test -S lost.sock
    P11_KIT_SERVER_ADDRESS=unix:path=$tmp/lost.sock t batch many.csv --key "$site" -o lost/out.csv \
        --images lost/img 2>lost.err &
    pid=$!
    wait_for 120 images_begun
    begun=$(find lost/img -name '.*.png.*' 2>/dev/null | wc -l)
    kill -- -"$lost_pid"; wait "$lost_pid" 2>/dev/null; lost_pid=
    wait "$pid"; rc=$?
    check "token server lost during images ($i, $begun images begun): exit 1, one line, nothing left: $(head -c 160 lost.err)" \
        [ $rc -eq 1 -a "$(wc -l <lost.err)" -eq 1 -a -z "$(find lost -type f)" ]
    [[ $rc -eq 1 && $(wc -l <lost.err) -eq 1 ]] || cat lost.err
done

# A token lost after the run made its key objects cannot take them back: the
# one line before the error names them. The batch stalls on its output pipe
# after its first row (a key change) made its object; the server goes, then
# the pipe's reader.
rm -rf kept.sock && mkfifo kept-out.csv
awk -v note="$(printf '%2000s' '' | tr ' ' x)" \
    'BEGIN { print "kind,id,new_key,note"; print "setkey,,kept-a,"; for (i = 1; i <= 1500; i++) print "id4," i ",," note }' >kept.csv
setsid p11-kit server -f --provider "$softhsm" -n "$tmp/kept.sock" "pkcs11:token=talven-test" >/dev/null 2>&1 &
lost_pid=$!
wait_for 10 test -S kept.sock
exec 9<>kept-out.csv
P11_KIT_SERVER_ADDRESS=unix:path=$tmp/kept.sock guard 120 "$cli" batch kept.csv --key "$site" --new-key-into "$into" \
    -o kept-out.csv --pkcs11-module "$client" 2>kept.err 9<&- &
pid=$!
# The first bytes of output follow the first row's object. Nothing else
# opens the token meanwhile: SoftHSM's files read by a second process while
# the server writes them can show a half-made object, or no token at all.
read -r -n 1 -t $((120 * ${TALVEN_TIMEOUT_FACTOR:-1})) <&9
sleep 1 # the batch fills the pipe (only the order: the case holds either way)
kill -- -"$lost_pid"; wait "$lost_pid" 2>/dev/null; lost_pid=
exec 9<&-
wait "$pid"; rc=$?
made kept-a && left=yes || left=no
check "token lost after its objects were made: exit 1, the kept object named in one line before the error: $(tail -n 1 kept.err | head -c 120)" \
    [ $rc -eq 1 -a $left == yes -a "$(wc -l <kept.err)" -eq 2 -a \
      "$(head -n 1 kept.err)" == "talven batch: the token kept the new key objects 'kept-a' that no code carries; remove them before running the batch again" ]
[[ $rc -eq 1 && $(wc -l <kept.err) -eq 2 ]] || { echo "exit $rc"; cat kept.err; }

# ---- what the companion frees -------------------------------------------------
# Every heap block it frees is searched (the shim's TALVEN_SHIM_FREED) for the
# PIN and for the new keys of a chunked batch, whose rows wait in growing
# buffers; the setkey rows come first, while those buffers still grow. The
# PIN is looked for with SoftHSM loaded directly: through the server, p11-kit's
# client module frees its own copy of what C_Login sent.
hexof() { od -An -tx1 -v | tr -d ' \n'; }
pinhex=$(printf %s $userpin | hexof)
newkeys=($(openssl rand -hex 16) $(openssl rand -hex 16) $(openssl rand -hex 16))
keyshex=$(IFS=,; echo "${newkeys[*]}")
{
    echo kind,id,new_key
    for k in "${newkeys[@]}"; do echo "setkey,,$k"; done
    for i in $(seq 1 20); do echo "id4,$i,"; done
} >newkeys.csv
freed() { LD_PRELOAD=$shim TALVEN_SHIM_FREED=$1 "${@:2}" 2>&1 >/dev/null | grep '^freed:'; }
control=$(freed "$pinhex" python3 -c "b = bytes.fromhex('$pinhex') * 200; del b")
check "the free() probe sees a freed block holding a secret (control)" [ -n "$control" ]
direct="&module-path=$softhsm"
# NAME|SECRETS|COMMAND
frees=(
    "id4, SoftHSM directly|$pinhex|$cli id4 7 --key $site$direct"
    "keygen, SoftHSM directly|$pinhex|$cli keygen $(token freed-keygen)$direct"
    "a batch, SoftHSM directly|$pinhex,$keyshex|$cli batch newkeys.csv --key $site$direct -o direct-keys.csv"
    "a batch through the server in chunks of 256|$keyshex|t batch newkeys.csv --key $site --pkcs11-chunk 256 -o chunked.csv"
    "a batch through the server in chunks of 2|$keyshex|t batch newkeys.csv --key $site --pkcs11-chunk 2 -o chunked2.csv"
)
for f in "${frees[@]}"; do
    IFS='|' read -r name secrets command <<<"$f"
    found=$(set -f; freed "$secrets" $command)
    check "$name: no freed block holds the PIN or a new key" [ -z "$found" ]
    [[ -z $found ]] || echo "     $found"
done
check "... those batches wrote every row" bash -c '[[ $(cat direct-keys.csv chunked.csv chunked2.csv | grep -c ",[0-9A-F]\{96\}$") -eq 69 ]]'

# ---- no token key byte in the companion's memory ------------------------------
# find_key CORE KEYHEX: whether the core holds the key's 16 bytes or its hex text.
find_key() {
    $py - "$1" "$2" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
k = bytes.fromhex(sys.argv[2])
sys.exit(0 if any(p in data for p in (k, k.hex().encode(), k.hex().upper().encode())) else 1)
EOF
}
{ echo kind,id; for i in $(seq 1 40000); do echo "id4,$i"; done; } >long.csv
# During: a batch through the server, one call per code (seconds long).
"$cli" batch long.csv --key "$site" --pkcs11-module "$client" --pkcs11-chunk 0 -o during.csv &
pid=$!
sleep 1
gcore -o during "$pid" >/dev/null 2>&1
wait "$pid"
if [[ ! -s during.$pid ]]; then fail "no core taken during a token batch"
elif find_key "during.$pid" $key; then fail "token key found in the core during a token batch"; else ok "... and holds no byte of the token key"; fi
rm -f "during.$pid"
# After: stopped at exit, with every row written.
gdb -q -batch -ex 'set breakpoint pending on' -ex 'break exit' -ex run -ex 'gcore after.core' -ex kill \
    --args "$cli" batch long.csv --key "$site" --pkcs11-module "$client" -o after.csv >/dev/null 2>&1
check "the batch had written every row" [ "$(wc -l <after.csv)" -eq 40001 ]
if [[ ! -s after.core ]]; then fail "no core taken after a token batch"
elif find_key after.core $key; then fail "token key found in the core after a token batch"; else ok "... and holds no byte of the token key"; fi
rm -f after.core
# A chunked batch with clear keys: its rows and requests wait for a chunk with
# their new keys, in vectors that grow; at exit none of those keys is left.
new_keys=()
for i in $(seq 1 40); do new_keys+=("$(openssl rand -hex 16)"); done
{
    echo kind,id,new_key
    for i in $(seq 1 400); do
        echo "id4,$i,"
        (( i % 10 == 0 )) && echo "setkey,,${new_keys[i / 10 - 1]}"
    done
} >chunked.csv
gdb -q -batch -ex 'set breakpoint pending on' -ex 'break exit' -ex run -ex 'gcore chunked.core' -ex kill \
    --args "$cli" batch chunked.csv --key "$site" --pkcs11-module "$client" --pkcs11-chunk 64 --clear-keys \
    -o chunked-out.csv >/dev/null 2>&1
check "a chunked batch with clear keys had written every row" [ "$(wc -l <chunked-out.csv)" -eq 441 ]
left=0
for k in "${new_keys[@]}"; do find_key chunked.core "$k" && left=$((left + 1)); done
if [[ ! -s chunked.core ]]; then fail "no core taken after a chunked batch"
elif [[ $left -ne 0 ]]; then fail "$left of ${#new_keys[@]} new keys left in memory after a chunked batch with clear keys"
else ok "... and holds none of its rows' new keys"; fi
rm -f chunked.core
# The probe works: the same scan finds the key of a file-key batch (the
# companion holds it while it waits for its input).
mkfifo rows.fifo
exec 7<>rows.fifo
"$cli" batch rows.fifo --input-format csv --key-file key -o filekey.csv 7>&- &
pid=$!
# Cores are taken until one shows it (the batch may not have read it yet).
sees_file_key() {
    rm -f "filekey.$pid"
    gcore -o filekey "$pid" >/dev/null 2>&1
    [[ -s filekey.$pid ]] && find_key "filekey.$pid" $key
}
wait_for 5 sees_file_key && seen=yes || seen=no
cat long.csv >&7
exec 7>&-
wait "$pid"
check "the file-key batch wrote its rows" [ "$(wc -l <filekey.csv)" -eq 40001 ]
if [[ $seen == yes ]]; then ok "the same scan finds the key in a file-key batch"; else fail "the scan did not find the file key: the probe is blind"; fi
rm -f "filekey.$pid"

echo "$failures failed"
[[ $failures -eq 0 ]]
