#!/usr/bin/env bash
# The command-line companion: every kind of code round-trips through inspect,
# keys come from files or standard input, and errors are one clear line.
#   cli_test.sh PATH_TO_TALVEN
set -uo pipefail
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

echo 2b7e151628aed2a6abf7158809cf4f3c >"$tmp/key"
echo 000102030405060708090A0B0C0D0E0F >"$tmp/newkey"

# roundtrip NAME EXPECTED_LINE... -- ARGS...: make a code, inspect it, expect lines.
roundtrip() {
    local name=$1; shift
    local expected=()
    while [[ $1 != -- ]]; do expected+=("$1"); shift; done
    shift
    local code report
    if ! code=$("$cli" "$@" --key-file "$tmp/key"); then fail "$name: generator failed"; return; fi
    if ! report=$("$cli" inspect "$code" --key-file "$tmp/key"); then fail "$name: inspect failed: $report"; return; fi
    for line in "${expected[@]}" "check    ok"; do
        grep -qxF -- "$line" <<<"$report" || { fail "$name: no line '$line' in: $report"; return; }
    done
    ok "$name"
}

roundtrip id4 "type     2 (4-byte identifier)" "id       7" -- id4 7
roundtrip id7 "type     3 (7-byte identifier)" "id       515 (0x00000000000203)" -- id7 515
roundtrip light "mode     3" "level    2" "value    250" -- light --mode 3 --value 250 --level 2
roundtrip setkey "key      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F" -- setkey --new-key-file "$tmp/newkey"
roundtrip access "datetime1 2024-03-01T08:00:00" "time2    18:30:00" "value4   65535" -- \
    access --ident 7 --datetime1 2024-03-01T08:00:00 --datetime2 2024-12-31T23:59:59 \
    --time1 08:00:00 --time2 18:30:00 --value1 1 --value2 258 --value4 65535

# The default key: carried by setdefaultkey, usable as the context key.
code=$("$cli" setdefaultkey --default-key) && report=$("$cli" inspect "$code" --default-key) \
    && grep -q "^type     0 (key change)" <<<"$report" && grep -qx "check    ok" <<<"$report" \
    && ok "setdefaultkey under the default key" || fail "setdefaultkey under the default key"

# The key from standard input gives the same code as from the file.
[[ $("$cli" id4 42 --key-file - <"$tmp/key") == $("$cli" id4 42 --key-file "$tmp/key") ]] \
    && ok "key from standard input" || fail "key from standard input"

# Inspect with the wrong key fails its checks.
code=$("$cli" id4 7 --key-file "$tmp/key")
"$cli" inspect "$code" --key-file "$tmp/newkey" >"$tmp/out" 2>&1
[[ $? -eq 1 ]] && grep -q "magic is not" "$tmp/out" && ok "wrong key detected" || fail "wrong key detected"

# Errors: one line on standard error, nonzero exit, nothing on standard output.
expect_error() {
    local name=$1 pattern=$2; shift 2
    "$cli" "$@" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    if [[ $rc -ne 0 && ! -s "$tmp/out" && $(wc -l <"$tmp/err") -eq 1 ]] && grep -q -- "$pattern" "$tmp/err"; then
        ok "error: $name"
    else
        fail "error: $name (exit $rc, stderr: $(cat "$tmp/err"))"
    fi
}
expect_error "light level" "--level must be 0, 1 or 2" light --mode 1 --level 3 --key-file "$tmp/key"
expect_error "light value" "--value must be from 100 to 500" light --mode 3 --value 99 --level 0 --key-file "$tmp/key"
expect_error "light mode" "--mode must be 1, 2 or 3" light --mode 4 --level 0 --key-file "$tmp/key"
expect_error "bad time" "cannot parse --time1" access --ident 1 --datetime1 2024-03-01T08:00:00 \
    --datetime2 2024-03-01T08:00:00 --time1 8-00-00 --time2 08:00:00 --key-file "$tmp/key"
expect_error "no key" "exactly one of --key-file" id4 7
expect_error "malformed key" "32 hex digits" id4 7 --key-file "$tmp/out"
expect_error "key as argument" "unknown option --key" id4 7 --key 2b7e151628aed2a6abf7158809cf4f3c
expect_error "id out of range" "ID must be" id4 4294967296 --key-file "$tmp/key"
expect_error "unknown command" "unknown command" frobnicate

# QR output: terminal, SVG and PNG.
"$cli" id4 7 --key-file "$tmp/key" --format qr >"$tmp/qr" && [[ $(wc -l <"$tmp/qr") -gt 10 ]] \
    && grep -q "█" "$tmp/qr" && ok "terminal QR" || fail "terminal QR"
"$cli" id4 7 --key-file "$tmp/key" --format svg --output "$tmp/c.svg" >/dev/null \
    && grep -q "<svg" "$tmp/c.svg" && ok "SVG" || fail "SVG"
code=$("$cli" id4 7 --key-file "$tmp/key" --format png --output "$tmp/c.png") \
    && [[ $(zbarimg --raw -q "$tmp/c.png" 2>/dev/null) == "$code" ]] && ok "PNG decodes to the code" \
    || fail "PNG decodes to the code"

# Every subcommand has --help.
for c in id4 id7 light setkey setdefaultkey access inspect; do
    "$cli" "$c" --help | grep -q "^usage: talven $c" || fail "--help of $c"
done
ok "--help of every subcommand"

echo "$failures failed"
[[ $failures -eq 0 ]]
