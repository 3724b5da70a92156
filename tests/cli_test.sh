#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The command-line companion: every kind of code decodes (with OpenSSL, not our
# own decoder) to the record the wire format describes; bad input is refused
# with one line and the right exit status; lost output is reported; batches
# check every row before writing anything.
#   cli_test.sh PATH_TO_TALVEN      (or through cli_runner.sh, on any system)
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

key=2b7e151628aed2a6abf7158809cf4f3c
echo $key >key && chmod 600 key
echo 000102030405060708090A0B0C0D0E0F >newkey && chmod 600 newkey
zeros() { printf '0%.0s' $(seq 1 "$1"); }

# plain CODE [KEYHEX]: the record under the key, as lowercase hex, decrypted by
# OpenSSL (AES-128-CBC, zero IV, no padding).
plain() {
    printf "$(sed 's/../\\x&/g' <<<"$1")" | openssl enc -d -aes-128-cbc -K "${2:-$key}" \
        -iv 00000000000000000000000000000000 -nopad 2>/dev/null | od -An -tx1 -v | tr -d ' \n'
}
# The records of the wire format, from their fields.
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
le16() { printf '%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
rec_id4() { echo "50525351$(le32 "$1")0200$(zeros 76)"; }
rec_id7() { echo "50525351$(le32 $(($1 & 0xFFFFFFFF)))0307$(le32 $(($1 & 0xFFFFFFFF)))$(le16 $(($1 >> 32 & 0xFFFF)))$(printf '%02x' $(($1 >> 48 & 255)))$(zeros 62)"; }
rec_light() { # MODE LEVEL VALUE
    local v=0; [[ $1 == 3 ]] && v=$3
    echo "505253515a5a5a5a0100$(printf '%02x%02x' "$1" "$2")$(le16 "$v")$(zeros 68)"
}
rec_setkey() { echo "50525351a5a5a5a50010${1,,}$(zeros 44)"; }
dt() { # YYYY-MM-DDThh:mm:ss -> day month year(2) second minute hour 0
    local d=$1
    printf '%02x%02x%s%02x%02x%02x00' $((10#${d:8:2})) $((10#${d:5:2})) "$(le16 $((10#${d:0:4})))" \
        $((10#${d:17:2})) $((10#${d:14:2})) $((10#${d:11:2}))
}
tm() { printf '%02x%02x%02x00' $((10#${1:6:2})) $((10#${1:3:2})) $((10#${1:0:2})); }
rec_access() { # IDENT DT1 DT2 T1 T2 V1 V2 V3 V4
    echo "50525351$(le32 "$1")0400$(dt "$2")$(dt "$3")$(tm "$4")$(tm "$5")$(le16 "$6")$(le16 "$7")$(le16 "$8")$(le16 "$9")$(zeros 12)"
}

# ---- every generator, decoded by OpenSSL --------------------------------------
decodes() { # NAME EXPECTED_RECORD ARGS...
    local name=$1 want=$2 code; shift 2
    code=$("$cli" "$1" --key-file key "${@:2}") || { fail "$name: exit $?"; return; }
    [[ $(plain "$code") == "$want" ]] && ok "$name decodes to its record" || fail "$name: $(plain "$code") != $want"
}
decodes id4 "$(rec_id4 7)" id4 7
decodes "id4 largest" "$(rec_id4 4294967295)" id4 0xFFFFFFFF
decodes id7 "$(rec_id7 515)" id7 515
decodes "id7 56 bits" "$(rec_id7 72057594037927935)" id7 72057594037927935
decodes light "$(rec_light 3 2 250)" light --mode 3 --value 250 --level 2
decodes "light mode 1 ignores value" "$(rec_light 1 0 0)" light --mode 1 --value 9999 --level 0
decodes setkey "$(rec_setkey 000102030405060708090A0B0C0D0E0F)" setkey --new-key-file newkey
decodes access "$(rec_access 7 2024-03-01T08:00:00 2024-12-31T23:59:59 08:00:00 18:30:00 1 258 0 65535)" \
    access --ident 7 --datetime1 2024-03-01T08:00:00 --datetime2 2024-12-31T23:59:59 \
    --time1 08:00:00 --time2 18:30:00 --value1 1 --value2 258 --value4 65535
decodes "leap day" "$(rec_access 1 2024-02-29T00:00:00 2024-02-29T23:59:59 00:00:00 23:59:59 0 0 0 0)" \
    access --ident 1 --datetime1 2024-02-29T00:00:00 --datetime2 2024-02-29T23:59:59 --time1 00:00:00 --time2 23:59:59
decodes "options after --" "$(rec_id4 7)" id4 -- 7
check "-k is --key-file" [ "$(plain "$("$cli" id4 9 -k key)")" == "$(rec_id4 9)" ]

# The default key carries itself; --raw hands the library what it accepts.
code=$("$cli" setdefaultkey --default-key) && report=$("$cli" inspect "$code" --default-key) \
    && grep -q "^type     0 (key change)" <<<"$report" && grep -qx "check    ok" <<<"$report" \
    && ok "setdefaultkey under the default key" || fail "setdefaultkey under the default key"
code=$("$cli" access --raw --ident 1 --datetime1 2024-3-1T8:0:0 --datetime2 2024-03-01T08:00:00 \
    --time1 -8:00:00 --time2 08:00:00 -k key)
check "--raw passes texts the library reads" [ "$(plain "$code")" == \
    "$(rec_access 1 2024-03-01T08:00:00 2024-03-01T08:00:00 08:00:00 08:00:00 0 0 0 0 | sed 's/^\(.\{56\}\)08/\1f8/')" ]
"$cli" inspect "$code" -k key >out 2>&1
check "inspect fails the calendar check of a --raw hour 248" [ $? -eq 1 ]
check "... and says why" grep -q "check    FAILED: .*calendar" out

# ---- inspect ------------------------------------------------------------------
code=$("$cli" id7 515 -k key)
check "inspect - reads standard input" bash -c "echo '$code' | '$cli' inspect - -k key | grep -qx 'id       515 (0x00000000000203)'"
"$cli" inspect "$code" -k key >/dev/null 2>err
check "inspect CODE: one warning that points to 'inspect -'" \
    [ "$(wc -l <err)" -eq 1 -a "$(grep -c "warning: a code on the command line .*talven inspect -$" err)" -eq 1 ]
check "... and none from inspect -" bash -c "echo '$code' | '$cli' inspect - -k key 2>&1 >/dev/null | cmp -s - /dev/null"
check "inspect --json, lower-case code" [ "$("$cli" inspect "${code,,}" -k key --json)" == \
    "{\"kind\":\"id7\",\"record\":\"$(rec_id7 515)\",\"magic\":\"50525351\",\"ident\":515,\"type\":3,\"len\":7,\"id\":515,\"verdict\":\"ok\",\"reason\":null}" ]
"$cli" inspect "$code" -k newkey >out 2>&1
check "inspect: wrong key is a failed check, exit 1" [ $? -eq 1 ]
check "... naming the rule" grep -q "check    FAILED: .*magic" out
# One ciphertext byte of the last block changed: the device rules catch it.
"$cli" inspect "${code:0:80}$(printf '%02X' $(( 0x${code:80:2} ^ 1 )))${code:82}" -k key >out 2>&1
check "inspect: an edited code fails, exit 1" [ $? -eq 1 ]

# A carried key shows as its fingerprint (OpenSSL's SHA-256 of the 16 bytes),
# its record bytes masked; --clear-keys shows it.
code=$("$cli" setkey --new-key-file newkey -k key)
fp=sha256:$(printf 000102030405060708090A0B0C0D0E0F | xxd -r -p | openssl dgst -sha256 -r | cut -c1-8)
"$cli" inspect - -k key <<<"$code" >out && "$cli" inspect - -k key --json <<<"$code" >out.json
check "inspect shows a carried key's fingerprint, never the key" bash -c "grep -qx 'key      $fp' out && \
    grep -q '\"key\":\"$fp\"' out.json && ! grep -qi '0A 0B\|0a0b\|0A0B' out out.json"
check "inspect --clear-keys shows the key" bash -c "'$cli' inspect - -k key --clear-keys <<<'$code' | \
    grep -qx 'key      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F'"

# ---- --json on the generators -------------------------------------------------
check "id4 --json" [ "$("$cli" id4 7 -k key --json)" == \
    "{\"kind\":\"id4\",\"id\":7,\"code\":\"$("$cli" id4 7 -k key)\"}" ]
check "access --json carries every argument" bash -c "'$cli' access --json -k key --ident 7 --datetime1 2024-03-01T08:00:00 \
    --datetime2 2024-12-31T23:59:59 --time1 08:00:00 --time2 18:30:00 --value2 258 | grep -q \
    '^{\"kind\":\"access\",\"ident\":7,\"datetime1\":\"2024-03-01T08:00:00\",\"datetime2\":\"2024-12-31T23:59:59\",\"time1\":\"08:00:00\",\"time2\":\"18:30:00\",\"value1\":0,\"value2\":258,\"value3\":0,\"value4\":0,\"code\":\"[0-9A-F]\{96\}\"}$'"

# ---- bad input: exit status and one line on standard error, nothing on stdout --
bad() { # NAME EXIT PATTERN ARGS...
    local name=$1 want=$2 pattern=$3; shift 3
    "$cli" "$@" >out 2>err
    local rc=$?
    if [[ $rc -eq $want && ! -s out && $(wc -l <err) -eq 1 ]] && grep -q -- "$pattern" err; then
        ok "refused: $name"
    else
        fail "refused: $name (exit $rc, stdout $(wc -c <out) bytes, stderr: $(cat err))"
    fi
}
# The refusals of single commands are the table cases/cli_refusals.tsv; here
# what a table cannot say.
printf '%s' 2b7e151628aed2a6abf7158809cf4f >short.key; chmod 600 short.key
"$cli" inspect "$code" -k short.key >out 2>err
check "errors end with a pointer to help" grep -q "; see 'talven inspect --help'$" err
check "a key file's error shows no key material" bash -c "! grep -qi 2b7e1516 err"

# A standard input that never ends is read only so far.
guard 60 bash -c "yes '' | '$cli' id4 7 --key-file - >out 2>err"
check "endless key on standard input stops with exit 2" [ $? -eq 2 ]
check "... saying so" grep -q "standard input holds more than 4096 bytes" err
chmod 644 key
"$cli" id4 7 -k key >out 2>err
check "a key readable by others draws a warning" grep -q "warning: key file 'key' is readable by \(group or others\|other users\)" err
chmod 600 key

# ---- output that never fails silently -----------------------------------------
lost() { # NAME ARGS... : exit 1 and one line on standard error
    local name=$1; shift
    local rc
    "$@" 2>err; rc=$?
    [[ $rc -eq 1 && $(wc -l <err) -eq 1 ]] && grep -q "cannot write" err && ok "lost output reported: $name" \
        || fail "lost output reported: $name (exit $rc: $(cat err))"
}
# Under valgrind a closed descriptor 1 is taken by its log file: those cases
# are left to the plain run (valgrind.sh sets TALVEN_CLI_WRAPPED).
closed() { [[ -n ${TALVEN_CLI_WRAPPED:-} ]] && { ok "skipped under ${TALVEN_CLI_WRAPPED}: $1"; return; }; lost "$@"; }
closed "closed standard output" bash -c "'$cli' id4 7 -k key >&-"
lost "full disk on standard output" bash -c "'$cli' id4 7 -k key >/dev/full"
lost "svg to /dev/full" "$cli" id4 7 -k key --format svg --output /dev/full
lost "png to /dev/full" "$cli" id4 7 -k key --format png --output /dev/full
lost "--json to /dev/full" "$cli" id4 7 -k key --json -o /dev/full
closed "--version to a closed standard output" bash -c "'$cli' --version >&-"
lost "inspect to /dev/full" bash -c "'$cli' inspect '$code' -k key >/dev/full"

[[ $("$cli" --version | head -n 1) =~ ^talven\ [0-9]+\.[0-9]+\.[0-9]+$ ]] && ok "--version prints the version" || fail "--version"
"$cli" id4 7 -k key --output x.txt >out
check "--output works for text" [ "$(cat x.txt)" == "$("$cli" id4 7 -k key)" -a ! -s out ]
"$cli" id4 7 -k key --format png --output - >stdout.png
check "--output - is standard output for png" [ ! -e ./- -a "$(head -c 4 stdout.png | tail -c 3)" == PNG ]
check "png on standard output decodes to the code" [ "$(zbarimg --raw -q stdout.png 2>/dev/null)" == "$("$cli" id4 7 -k key)" ]
echo old >keep.svg
"$cli" id4 7 -k key --format svg --output keep.svg >/dev/null && grep -q "<svg" keep.svg
check "svg replaces the file" [ $? -eq 0 ]
check "no temporary file is left" [ "$(ls -A | grep -c '^\.')" -eq 0 ]
"$cli" id4 7 -k key --format qr >qr
check "terminal QR" grep -q "█" qr

# ---- keygen -------------------------------------------------------------------
"$cli" keygen new.key
check "keygen: 32 hex digits" grep -qxE '[0-9a-f]{32}' new.key
if [[ ${TALVEN_CLI_SYSTEM:-} == windows ]]; then
    # Wine shows the key file's access list, which lets only its owner in, as
    # mode bits: none for others.
    check "keygen: no access for others" [ "$(stat -c %a new.key | cut -c3)" == 0 ]
else
    check "keygen: mode 0600" [ "$(stat -c %a new.key)" == 600 ]
fi
check "keygen: usable" "$cli" id4 7 -k new.key >/dev/null
before=$(cat new.key)
bad "keygen never overwrites" 2 "'new.key' exists" keygen new.key
check "keygen: file unchanged" [ "$(cat new.key)" == "$before" ]
"$cli" keygen other.key
check "keygen: two keys differ" [ "$(cat other.key)" != "$before" ]

# ---- batch --------------------------------------------------------------------
# Spreadsheet export: byte order mark, CRLF, quoted fields, an extra column.
printf '\xEF\xBB\xBFname,kind,id,mode,level,value,new_key,ident,datetime1,datetime2,time1,time2,value1,value2,value3,value4,note\r\n' >in.csv
cat >>in.csv <<'ROWS'
door-1,id4,7,,,,,,,,,,,,,,"front, ""main"""
door-2,id7,515,,,,,,,,,,,,,,
lamp,light,,3,2,250,,,,,,,,,,,
lamp-2,light,,2,1,,,,,,,,,,,,
rekey,setkey,,,,,000102030405060708090A0B0C0D0E0F,,,,,,,,,,
guest,access,,,,,,9,2099-03-01T08:00:00,2099-12-31T23:59:59,08:00:00,18:30:00,1,258,,65535,"two
lines"
ROWS
"$cli" batch in.csv -k key -o out.csv 2>err
check "batch of every kind: exit 0, only the summary" [ $? -eq 0 -a "$(grep -vc '^talven batch: 6 rows read, 6 codes made' err)" -eq 0 ]
check "batch keeps the other columns" grep -q '^door-1,id4,7,.*,"front, ""main""",[0-9A-F]\{96\}'$'\r$' out.csv
want=("$(rec_id4 7)" "$(rec_id7 515)" "$(rec_light 3 2 250)" "$(rec_light 2 1 0)"
      "$(rec_setkey 000102030405060708090A0B0C0D0E0F)"
      "$(rec_access 9 2099-03-01T08:00:00 2099-12-31T23:59:59 08:00:00 18:30:00 1 258 0 65535)")
mapfile -t codes < <(grep -o '[0-9A-F]\{96\}' out.csv)
good=0
for i in "${!want[@]}"; do [[ $(plain "${codes[$i]:-}") == "${want[$i]}" ]] && good=$((good + 1)); done
check "batch codes decode to their rows (OpenSSL)" [ "${#codes[@]}" -eq 6 -a $good -eq 6 ]
check "batch codes equal the single commands'" [ "${codes[0]}" == "$("$cli" id4 7 -k key)" ]

# The same batch as JSON Lines, numbers as numbers or strings.
cat >in.jsonl <<'ROWS'
{"kind":"id4","id":7,"tag":"floor 2","x":-2.5e3,"on":true,"none":null}
{"kind":"light","mode":"3","level":2,"value":250}

{"kind":"access","ident":9,"datetime1":"2099-03-01T08:00:00","datetime2":"2099-12-31T23:59:59","time1":"08:00:00","time2":"18:30:00","value1":1,"value2":258,"value4":65535}
ROWS
"$cli" batch in.jsonl -k key >out.jsonl
check "JSON Lines batch: exit 0" [ $? -eq 0 ]
check "JSON Lines output carries values through" grep -q '^{"kind":"id4","id":7,"tag":"floor 2","x":-2.5e3,"on":true,"code":"[0-9A-F]\{96\}"}$' out.jsonl
mapfile -t jcodes < <(grep -o '[0-9A-F]\{96\}' out.jsonl)
check "JSON Lines codes equal the CSV batch's" [ "${jcodes[0]}" == "${codes[0]}" -a "${jcodes[1]}" == "${codes[2]}" -a "${jcodes[2]}" == "${codes[5]}" ]
"$cli" batch in.jsonl -k key --output-format csv | head -n 1 >header
check "JSON Lines to CSV: header of every key" [ "$(cat header)" == "kind,id,tag,x,on,none,mode,level,value,ident,datetime1,datetime2,time1,time2,value1,value2,value4,code" ]
check "batch from standard input" [ "$("$cli" batch - --input-format jsonl -k key <in.jsonl)" == "$(cat out.jsonl)" ]
# Keys are columns: a file holds at most 1000 distinct ones, of at most 256
# bytes each; a row past either bound is a bad row that names it.
{ for i in $(seq 1 1000); do printf '{"kind":"id4","id":%d,"k%d":1}\n' "$i" "$i"; done
  printf '{"kind":"id4","id":1,"%s":1}\n' "$(printf 'k%.0s' $(seq 1 257))"; } >keys.jsonl
"$cli" batch keys.jsonl -k key -o keys.out.jsonl --keep-going 2>err
check "JSON Lines keys past the bounds: bad rows naming them" [ $? -eq 1 -a "$(wc -l <keys.out.jsonl)" -eq 998 -a \
    "$(grep -c "^keys.jsonl:\(999\|1000\): k[0-9]*: a key past the file's first 1000 distinct keys" err)" -eq 2 -a \
    "$(grep -c '^keys.jsonl:1001: a key longer than 256 bytes' err)" -eq 1 ]
# CSV cells as JSON strings: read back, they give the CSV they came from.
printf 'kind,id,"no""te"\nid4,1,"tab\there, ""q"" back\\slash \x01\x7f é 😀"\nid4,2,"two\r\nlines"\n' >text.csv
"$cli" batch text.csv -k key -o text.out.csv
"$cli" batch text.csv -k key --output-format jsonl | sed 's/,"code":"[0-9A-F]*"}$/}/' >text.jsonl
check "CSV to JSON Lines and back keeps every cell" \
    bash -c "'$cli' batch - --input-format jsonl --output-format csv -k key <text.jsonl | cmp -s - text.out.csv"

# Good and bad rows.
cat >mixed.csv <<'ROWS'
kind,id,mode,level,value,datetime1,note
id4,1,,,,,
id4,4294967296,,,,,
light,,4,0,,,
id7,2,3,,,,
frob,1,,,,,
id4,3,,,,,"quoted
across lines"
id4,,,,,,
access,,,,,2024-02-30T08:00:00,
id4,5,,,,,
ROWS
expected_errors="mixed.csv:3: id: expected a number from 0 to 4294967295, got '4294967296'
mixed.csv:4: mode: expected 1, 2 or 3, got '4'
mixed.csv:5: mode: not used by id7; leave it empty
mixed.csv:6: kind: expected id4, id7, light, setkey, setdefaultkey or access, got 'frob'
mixed.csv:9: id: missing; expected a number from 0 to 4294967295
mixed.csv:10: ident: missing; expected a number from 0 to 4294967295"
rm -f mixed-out.csv
"$cli" batch mixed.csv -k key -o mixed-out.csv 2>err
check "bad rows: exit 2" [ $? -eq 2 ]
check "bad rows: nothing written" [ ! -e mixed-out.csv ]
check "bad rows: every one reported as file:line: column: reason" [ "$(head -n 6 err)" == "$expected_errors" ]
check "bad rows: a summary line" grep -q "talven batch: 6 of 9 rows are bad; nothing written" err
"$cli" batch mixed.csv -k key >stdout.csv 2>err
check "bad rows to standard output: exit 2, nothing written" [ $? -eq 2 -a ! -s stdout.csv ]
"$cli" batch mixed.csv -k key -o mixed-out.csv --keep-going 2>err
check "--keep-going: exit 1" [ $? -eq 1 ]
check "--keep-going: the same reports" [ "$(head -n 6 err)" == "$expected_errors" ]
check "--keep-going: the good rows written" [ "$(grep -o '^id4,[0-9]*' mixed-out.csv | tr '\n' ' ')" == "id4,1 id4,3 id4,5 " ]
check "--keep-going: multi-line field kept" grep -q '^across lines",[0-9A-F]\{96\}$' mixed-out.csv
# The rejects loop: a rejects file fed back gets its line and reason replaced,
# not repeated, as often as it goes round; corrected, its rows are coded
# without them. JSON Lines numbers stay as written.
"$cli" batch mixed.csv -k key -o /dev/null --keep-going --rejects r1.csv 2>/dev/null
"$cli" batch r1.csv -k key -o /dev/null --keep-going --rejects r2.csv 2>/dev/null
check "rejects of rejects: one line and reason, the line in the file fed back" [ "$(head -n 2 r2.csv)" == \
    "kind,id,mode,level,value,datetime1,note,line,reason
id4,4294967296,,,,,,2,\"id: expected a number from 0 to 4294967295, got '4294967296'\"" ]
sed -i 's/^id4,4294967296,/id4,42,/' r2.csv
"$cli" batch r2.csv -k key -o r3.csv --keep-going 2>err
check "a corrected rejects file: its line and reason not carried into the codes" bash -c \
    "head -n 1 r3.csv | grep -qx 'kind,id,mode,level,value,datetime1,note,code' && grep -q '^id4,42,,,,,,[0-9A-F]\{96\}$' r3.csv"
printf '{"kind":"id4","id":1e3,"x":-2.50E+2}\n' >num.jsonl
"$cli" batch num.jsonl -k key -o /dev/null --rejects num-r.jsonl 2>err
"$cli" batch num-r.jsonl -k key -o /dev/null --rejects num-r2.jsonl 2>/dev/null
check "JSON Lines rejects keep numbers as written, fed back too" [ "$(cat num-r2.jsonl)" == \
    '{"kind":"id4","id":1e3,"x":-2.50E+2,"line":1,"reason":"id: expected a number from 0 to 4294967295, got '"'1e3'"'"}' ]
check "one row rejected, in the singular" grep -q ', 1 row rejected, ' err
# --rejects - shows carried keys as fingerprints (the oracle: OpenSSL's SHA-256
# of the key bytes), a cell that is no key as such; --clear-keys shows them as
# read, with a warning when standard output is a pipe, none into a file.
rk=CE29366969DF3B75B940AC49425138D2
rk_print=sha256:$(printf %s "$rk" | xxd -r -p | openssl dgst -sha256 -r | cut -c1-8)
printf 'kind,id,new_key\nsetkey,5,%s\nsetkey,,%s\nsetkey,,0123\n' "$rk" "$rk" >rk.csv
"$cli" batch rk.csv -k key -o /dev/null --keep-going --rejects - >rk-out 2>err
check "--rejects -: a carried key as its fingerprint, never in clear" bash -c \
    "grep -q ',$rk_print,' rk-out && grep -q ',(not a key),' rk-out && ! grep -qi '$rk' rk-out"
"$cli" batch rk.csv -k key -o /dev/null --keep-going --rejects - --clear-keys >rk-out 2>err
check "--rejects - --clear-keys into a file: the key as read, no warning" bash -c \
    "grep -q ',$rk,' rk-out && ! grep -q 'warning: --clear-keys' err"
"$cli" batch rk.csv -k key -o /dev/null --keep-going --rejects - --clear-keys 2>err | cat >rk-out
check "--rejects - --clear-keys into a pipe: one line of warning" \
    [ "$(grep -c 'warning: --clear-keys writes new_key cells in clear to standard output, a pipe' err)" == 1 ]
# verify: a coded file read back through the device decoder, row by row.
"$cli" batch in.csv -k key --clear-keys -o clear.jsonl
check "verify: every kind matches (setkey by fingerprint, or in clear)" bash -c \
    "'$cli' verify out.csv -k key 2>err && '$cli' verify clear.jsonl -k key && grep -qx 'talven verify: 6 rows, 6 matching, 0 not' err"
sed -e 's/^door-1,id4,7,/door-1,id4,8,/' -e "s/^door-2,id7,515,\(.*\),[0-9A-F]\{96\}\r\$/door-2,id7,515,\1,${codes[0]}\r/" out.csv >tampered.csv
"$cli" verify tampered.csv -k key >report 2>/dev/null
check "verify: an edited field and a code of another row, exit 1" [ $? -eq 1 -a "$(cat report)" == \
    "tampered.csv:2: id: the code carries 7, the row 8
tampered.csv:3: kind: the code carries 4-byte identifier, the row 7-byte identifier" ]
"$cli" verify out.csv -k newkey >report 2>/dev/null
check "verify under another key: every row refused by the device rules" [ $? -eq 1 -a "$(grep -c ': code: a device refuses it: ' report)" -eq 6 ]

# --manifest: written last, its hashes those of sha256sum, no key, no code.
"$cli" batch mixed.csv -k key -o man-out.csv --rejects man-r.csv --keep-going --manifest man.json 2>/dev/null
check "--manifest: what the batch did, hashed as sha256sum hashes" python3 - man.json \
    "$(sha256sum mixed.csv man-out.csv man-r.csv | cut -c1-64 | tr '\n' ' ')" "$key" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
m = json.loads(text)
want = sys.argv[2].split()
ok = [m["input"]["sha256"]] + [o["sha256"] for o in m["outputs"]] == want and \
    m["key"]["fingerprint"].startswith("sha256:") and m["counts"]["codes"] == 3 and \
    m["counts"]["by_kind"]["id4"] == {"good": 3, "rejected": 2} and m["options"]["keep_going"] is True and \
    m["time"] and m["host"] and m["versions"]["talven"] and m["versions"]["mbedtls"]
hexes = [line.split(",")[-1].strip() for line in open("man-out.csv") if line.startswith("id4,")]
ok = ok and sys.argv[3].lower() not in text.lower() and not any(h in text for h in hexes)
sys.exit(0 if ok else 1)
PY

# --check: every check, the rejects file and the summary; no key, nothing else.
"$cli" batch mixed.csv --check --rejects check-r.csv -o check-out.csv --images check-img 2>err
check "--check without a key: exit 2, the reports, the rejects file and nothing else" [ $? -eq 2 -a \
    "$(head -n 6 err)" == "$expected_errors" -a "$(wc -l <check-r.csv)" -eq 7 -a ! -e check-out.csv -a ! -e check-img ]
check "--check: its summary" grep -q '^talven batch: 9 rows read, 3 rows good, 6 rows rejected, ' err
# Access windows that have ended or are longer than a year: warnings, counted
# in the summary; --quiet silences them.
printf 'kind,ident,datetime1,datetime2,time1,time2\naccess,1,2020-01-01T00:00:00,2020-02-01T00:00:00,08:00:00,09:00:00\naccess,1,2098-01-01T00:00:00,2099-01-01T00:00:01,08:00:00,09:00:00\naccess,1,2098-01-01T00:00:00,2099-01-01T00:00:00,08:00:00,09:00:00\n' >windows.csv
"$cli" batch windows.csv -k key -o windows-out.csv 2>err
check "warnings: an ended window, one over a year; exit 0, all coded" bash -c "[ \$(wc -l <windows-out.csv) -eq 4 ] && \
    grep -qx 'windows.csv:2: warning: datetime2: the access window ended at 2020-02-01T00:00:00, before now (.*)' err && \
    grep -qx 'windows.csv:3: warning: datetime2: the access window is longer than a year (2098-01-01T00:00:00 to 2099-01-01T00:00:01)' err && \
    [ \$(grep -c warning: err) -eq 2 ] && grep -q ' 0 rows rejected, 2 warnings, ' err"
"$cli" batch windows.csv -k key -o /dev/null --quiet 2>err
check "--quiet: no warning, the summary still counts them" bash -c "[ \$(wc -l <err) -eq 1 ] && grep -q ', 2 warnings, ' err"

# Batches refused as a whole (malformed CSV, columns it cannot take, input
# that is not UTF-8) are the table cases/batch_refusals.tsv.
# Standard input is JSON Lines when it begins with '{', else CSV; a pipe
# loses no byte to the guess, with one reading or two.
check "standard input's format from its first byte" bash -c "'$cli' batch - -k key <in.jsonl | cmp -s - out.jsonl && \
    cat in.csv | '$cli' batch - -k key | cmp -s - out.csv && cat in.csv | '$cli' batch - -k key --images guessed | cmp -s - out.csv"
# Spreadsheet quirks: rows of delimiters only are blank lines, kinds match as
# header names do, a NUL in a cell is a bad row.
printf 'Kind;ID;note\n ID4 ;1;\nid7;2;\nid4;3;a\0b\n;;\n;;\n' >quirks.csv
"$cli" batch quirks.csv -k key -o quirks-out.csv --keep-going 2>err
check "quirks: delimiter-only rows skipped, ' ID4 ' is id4, NUL refused" bash -c "[ \$(wc -l <quirks-out.csv) -eq 3 ] && \
    grep -q '^ ID4 ;1;;$("$cli" id4 1 -k key)\$' quirks-out.csv && grep -qx 'quirks.csv:4: a cell holds a NUL byte' err && \
    grep -q ' 3 rows read, ' err"
printf 'kind,id\nid4,1\nid4,2,3\n' >ragged.csv
"$cli" batch ragged.csv -k key -o /dev/null 2>err
check "a row with too many fields" [ $? -eq 2 -a "$(head -n 1 err)" == "ragged.csv:3: the row has 3 fields, the header 2" ]
lost "batch to /dev/full" "$cli" batch in.csv -k key -o /dev/full
closed "batch to a closed standard output" bash -c "'$cli' batch in.csv -k key >&-"

# Images, named by a column or by the row number.
"$cli" batch in.csv -k key -o imgs.csv --images imgs --name-column name
check "two readings (images) write the same rows" cmp -s imgs.csv out.csv
check "two readings (standard output) write the same rows" bash -c "'$cli' batch in.csv -k key | cmp -s - out.csv"
check "one png per row, named by the column" [ "$(ls imgs | tr '\n' ' ')" == "door-1.png door-2.png guest.png lamp-2.png lamp.png rekey.png " ]
check "an image decodes to its row's code" [ "$(zbarimg --raw -q imgs/guest.png 2>/dev/null)" == "${codes[5]}" ]
"$cli" batch in.jsonl -k key -o /dev/null --images svgs --format svg
check "svg images named by row number" [ "$(ls svgs | tr '\n' ' ')" == "1.svg 2.svg 3.svg " ]
# A re-run into the same directory: one line that counts the images there
# already and names the option, nothing renamed into place (named by the row
# number too); --replace-images replaces them.
rm svgs/1.svg
"$cli" batch in.jsonl -k key -o /dev/null --images svgs --format svg 2>err
check "re-run into an images directory: exit 2, one line, nothing written" [ $? -eq 2 -a ! -e svgs/1.svg -a \
    "$(grep -c "^talven batch: --images: 2 images exist already in 'svgs' ('2.svg' and others); nothing written; --replace-images replaces them" err)" -eq 1 -a "$(wc -l <err)" -eq 1 ]
echo stale >imgs/guest.png
"$cli" batch in.csv -k key -o imgs.csv --images imgs --name-column name --replace-images
check "--replace-images: exit 0, the images replaced" \
    [ $? -eq 0 -a "$(zbarimg --raw -q imgs/guest.png 2>/dev/null)" == "${codes[5]}" -a "$(ls -A imgs | wc -l)" -eq 6 ]
printf 'kind,id,name\nid4,1,a\nid4,2,a\nid4,3,../x\n' >names.csv
"$cli" batch names.csv -k key --images named -o /dev/null 2>err --name-column name
check "image names: duplicates and paths refused, nothing made" [ $? -eq 2 -a "$(grep -c 'names.csv:[34]: name: ' err)" -eq 2 -a ! -e named ]
# What Windows cannot hold is refused on every system: each character, a
# trailing dot or blank, the console's and the ports' device names (input that
# is not UTF-8 is refused whole, above).
printf 'kind,id,name\nid4,1,a\\b\nid4,2,a:b\nid4,3,a*b\nid4,4,a?b\nid4,5,"a""b"\nid4,6,a<b\nid4,7,a>b\nid4,8,a|b\nid4,9,a.\nid4,10,a \nid4,11,CONIN$\nid4,12,com\xc2\xb9\nid4,13,nul .txt\nid4,14,lpt\xc2\xb2x\n' >winnames.csv
"$cli" batch winnames.csv -k key --images winnames -o /dev/null --name-column name 2>err
check "image names Windows cannot hold: refused everywhere" [ $? -eq 2 -a "$(grep -c '^winnames.csv:[0-9]*: name: ' err)" -eq 13 -a ! -e winnames ]
echo precious >target.csv && ln -s target.csv link.csv
"$cli" batch mixed.csv -k key -o link.csv 2>/dev/null
check "bad rows leave a linked output untouched" [ $? -eq 2 -a "$(cat target.csv)" == precious ]

# Every subcommand has --help.
for c in id4 id7 light setkey setdefaultkey access inspect batch verify keygen; do
    # Read whole: grep -q stops at the match, and a help longer than a pipe's
    # first write would then lose its reader.
    "$cli" "$c" --help >help.txt && grep -q "Usage: talven $c" help.txt || fail "--help of $c"
done
ok "--help of every subcommand"

echo "$failures failed"
[[ $failures -eq 0 ]]
