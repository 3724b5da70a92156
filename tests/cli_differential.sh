#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The same answers on both systems: a batch of a few thousand rows of every
# kind (good and bad, CSV and JSON Lines, with images), single codes, inspect
# and refused input, through the Linux companion and through talven.exe under
# Wine; every output and message compared byte for byte, and every exit status.
#   cli_differential.sh LINUX_TALVEN TALVEN_EXE   (WINEPREFIX as scripts/windows.sh sets it)
# Both programs must be built with the same default key.
set -uo pipefail
linux=$(realpath "$1")
exe=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$linux" >linux
printf '#!/usr/bin/env bash\nexec %q %q "$@"\n' "${TALVEN_WINE:-wine}" "$exe" >windows
chmod +x linux windows
failures=0 runs=0

# Rows of every kind, each field drawn from a fixed sequence so that every run
# sees the same file; every 97th row is bad in one of several ways.
awk 'BEGIN {
    print "kind,id,mode,level,value,new_key,ident,datetime1,datetime2,time1,time2,value1,value2,value3,value4,note"
    srand(23)
    for (i = 1; i <= 3000; ++i) {
        k = i % 6
        note = (i % 5 == 0) ? "\"quoted, \"\"note\"\" " i "\"" : "n" i
        if (i % 97 == 0) {
            bad = (i / 97) % 4
            if (bad == 0) print "id4,4294967296,,,,,,,,,,,,,," note
            else if (bad == 1) print "light,,4,0,,,,,,,,,,,," note
            else if (bad == 2) print "access,,,,,,1,2023-02-29T08:00:00,2023-03-01T08:00:00,08:00:00,09:00:00,,,,," note
            else print "frob,1,,,,,,,,,,,,,," note
            continue
        }
        if (k == 0) printf "id4,%d,,,,,,,,,,,,,,%s\n", int(rand() * 4294967295), note
        else if (k == 1) printf "id7,%d,,,,,,,,,,,,,,%s\n", int(rand() * 72057594037927), note
        else if (k == 2) {
            m = 1 + int(rand() * 3)
            printf "light,,%d,%d,%s,,,,,,,,,,,%s\n", m, int(rand() * 3), (m == 3 ? 100 + int(rand() * 401) : ""), note
        } else if (k == 3) {
            key = ""
            for (j = 0; j < 32; ++j) key = key substr("0123456789ABCDEF", 1 + int(rand() * 16), 1)
            printf "setkey,,,,,%s,,,,,,,,,,%s\n", key, note
        } else if (k == 4) printf "setdefaultkey,,,,,,,,,,,,,,,%s\n", note
        else {
            y = 2000 + int(rand() * 60); mo = 1 + int(rand() * 12); d = 1 + int(rand() * 28)
            if (i % 11 == 0) { y = 2024; mo = 2; d = 29 }
            printf "access,,,,,,%d,%04d-%02d-%02dT%02d:%02d:%02d,%04d-%02d-%02dT23:59:59,%02d:%02d:00,23:59:59,%d,%d,%d,%d,%s\n",
                int(rand() * 4294967295), y, mo, d, int(rand() * 24), int(rand() * 60), int(rand() * 60),
                y + 1, mo, d, int(rand() * 24), int(rand() * 60),
                int(rand() * 65536), int(rand() * 65536), int(rand() * 65536), int(rand() * 65536), note
        }
    }
}' >rows.csv
# Images: the first 200 rows (each image is written and flushed on its own).
head -n 201 rows.csv >small.csv
echo 2b7e151628aed2a6abf7158809cf4f3c >key
chmod 600 key

# same NAME ARGS...: both programs in folders of their own; standard output,
# standard error, exit status and every file written must be equal.
same() {
    local name=$1
    shift
    runs=$((runs + 1))
    for side in linux windows; do
        rm -rf "run-$side" && mkdir "run-$side" && cp key rows.csv small.csv "run-$side/"
        (cd "run-$side" && "$tmp/$side" "$@" >stdout 2>stderr; echo $? >status)
        # A batch's summary line ends with the seconds it took, and a warning
        # of an access window that has ended names the moment it was read:
        # the figures that may differ.
        sed -i -E -e 's/^(talven batch: .*), [0-9.]+ s$/\1, N s/' \
            -e 's/before now \([0-9T:-]+\)$/before now (NOW)/' "run-$side/stderr"
    done
    if diff -r run-linux run-windows >diff.txt; then
        echo "ok   same on both: $name"
    else
        echo "FAIL same on both: $name"
        head -n 20 diff.txt
        failures=$((failures + 1))
    fi
}
[[ -x $linux ]] || { echo "no Linux companion at $linux"; exit 1; }

same "CSV batch, bad rows stop it" batch rows.csv -k key -o out.csv
same "CSV batch --keep-going" batch rows.csv -k key -o out.csv --keep-going
if [[ $(wc -l <run-linux/out.csv) -lt 2900 || $(wc -l <run-linux/stderr) -lt 30 ]]; then
    echo "FAIL the batch wrote too few rows or reported too few bad ones"
    failures=$((failures + 1))
fi
same "CSV to JSON Lines --keep-going" batch rows.csv -k key -o out.jsonl --keep-going
same "CSV batch on standard output" batch rows.csv -k key --keep-going --output-format csv
same "PNG images" batch small.csv -k key -o out.csv --keep-going --images png
same "SVG images" batch small.csv -k key -o /dev/null --keep-going --images svg --format svg
same "id4 --json" id4 4294967295 -k key --json
same "id7 as PNG" id7 72057594037927935 -k key --format png -o code.png
same "light as SVG" light --mode 3 --level 2 --value 500 -k key --format svg -o code.svg
same "setdefaultkey" setdefaultkey --default-key
same "access --json" access --json -k key --ident 7 --datetime1 2024-02-29T08:00:00 --datetime2 2024-12-31T23:59:59 \
    --time1 08:00:00 --time2 18:30:00 --value4 65535
same "terminal QR" id4 7 -k key --format qr
code=$("$linux" id7 515 -k key)
same "inspect" inspect "$code" -k key
same "inspect --json" inspect "$code" -k key --json
same "inspect under the wrong key" inspect "$code" --default-key
same "refused: 30 February" access --ident 1 --datetime1 2024-02-30T08:00:00 --datetime2 2024-03-01T08:00:00 \
    --time1 08:00:00 --time2 09:00:00 -k key
same "refused: unknown option" id4 7 --frob -k key
same "refused: missing key file" id4 7 -k nope
same "--help of batch" batch --help

echo "$failures of $runs differ"
[[ $failures -eq 0 ]]
