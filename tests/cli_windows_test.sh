#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# What Windows adds to the companion's cases, which run under Wine through
# cli_runner.sh as on Linux: file names in any script whatever the code page,
# and Ctrl+C removing the run's temporary files.
#   TALVEN_EXEC_PREFIX=wine cli_runner.sh PATH_TO_TALVEN_EXE cli_windows_test.sh
#   (WINEPREFIX as scripts/windows.sh sets it)
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cd "$tmp" || exit 1
key='clé 🔑.key'
echo 2b7e151628aed2a6abf7158809cf4f3c >"$key"
echo 2b7e151628aed2a6abf7158809cf4f3c >plain.key
chmod 600 "$key" plain.key

# Names and arguments in UTF-8, whatever the code page: from the command line
# to the file system and back into messages.
"$cli" id4 7 -k "$key" -o 'sortie é.txt'
check "a key file and an output named in UTF-8" [ "$(cat 'sortie é.txt' 2>/dev/null)" == "$("$cli" id4 7 -k plain.key)" ]
printf 'kind,id,name\nid4,1,porte-é\nid4,2,門\n' >'entrée.csv'
"$cli" batch 'entrée.csv' -k "$key" --images 'images é' --name-column name -o out.csv
check "images named in UTF-8, in a folder named in UTF-8" [ "$(ls 'images é' 2>/dev/null | tr '\n' ' ')" == "porte-é.png 門.png " ]
check "... and each decodes to its row's code" \
    [ "$(zbarimg --raw -q 'images é/門.png' 2>/dev/null)" == "$(sed -n 3p out.csv | cut -d, -f4)" ]
# An argument in UTF-8 back in a message, and the refusal of a token key
# (tokens are for POSIX systems): cases/cli_refusals.tsv.

# Ctrl+C while a batch writes its images: exit 130 as on Linux, no output, no
# temporary file left behind.
{
    echo kind,id
    for i in $(seq 1 20000); do echo "id4,$i"; done
} >many.csv
"$cli" batch many.csv -k plain.key -o many.out.csv --images many &
pid=$!
for _ in $(seq 1 $((600 * ${TALVEN_TIMEOUT_FACTOR:-1}))); do
    [[ $(ls many 2>/dev/null | wc -l) -ge 5 ]] && break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
check "Ctrl+C stops a batch with exit 130" [ "$status" -eq 130 ]
# A file removed while open goes when its last handle is closed: under Wine,
# by the server, a moment after the process has ended.
left() { find . -name '.*' ! -name . | wc -l; }
for _ in $(seq 1 $((300 * ${TALVEN_TIMEOUT_FACTOR:-1}))); do
    [[ $(left) -eq 0 ]] && break
    sleep 0.1
done
check "... leaving no output and no temporary file" [ ! -e many.out.csv -a "$(left)" -eq 0 ]

echo "$failures failed"
[[ $failures -eq 0 ]]
