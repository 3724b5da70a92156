#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The one runner of the companion's tests: it runs a suite against a talven
# program on this system or through an execution prefix (Wine for talven.exe,
# valgrind), so that every system runs the same cases.
#
#   cli_runner.sh PROGRAM TABLE.tsv              the cases of a table (below)
#   cli_runner.sh PROGRAM --table-from GEN.sh [ARGS...]
#                                                the table that bash GEN.sh ARGS prints
#   cli_runner.sh PROGRAM SCRIPT.sh [ARGS...]    a suite script: bash SCRIPT CLI ARGS...
#
# Environment:
#   TALVEN_EXEC_PREFIX     words put before PROGRAM on every call, split at
#                          blanks: "wine", "valgrind -q --error-exitcode=99".
#                          A suite script then gets a small program that runs
#                          PROGRAM so; without a prefix it gets PROGRAM itself.
#   TALVEN_CLI_SYSTEM      "windows" for a Windows program: the cases that do
#                          not apply there are skipped (default: linux).
#   TALVEN_TIMEOUT_FACTOR  a whole number that multiplies every hang guard
#                          (default 1; raise it for a loaded machine or valgrind).
#
# Hang guards stop what would otherwise never end; they are never a measure of
# speed: a call of a table's case may take 120 s, a suite script 1800 s, each
# times the factor.
#
# A case table is tab-separated text; '#' starts a comment line. A line
#   %file <TAB> NAME <TAB> MODE <TAB> TEXT
# makes a file for the cases that follow (TEXT through printf's %b, then a
# newline; MODE as chmod takes it). Every other line is a case:
#   NAME <TAB> ON <TAB> EXIT <TAB> STDIN <TAB> STDOUT <TAB> STDERR <TAB> ARGUMENTS
#   ON         all, linux or windows: the systems where the case applies
#   EXIT       the exit status expected
#   STDIN      "-" for none, or the text given (printf's %b)
#   STDOUT, STDERR: what the output must be:
#              -         nothing
#              *         anything
#              =TEXT     exactly TEXT (printf's %b) and a newline
#              ~PATTERN  a line matches the grep pattern
#              1~PATTERN exactly one line, and it matches
#   ARGUMENTS  the words after the program, quoted as xargs reads them
#              ('...' or "..."); nothing is expanded.
# Cases run in order in one temporary folder, as the working folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/check.sh"

usage() { echo "usage: cli_runner.sh PROGRAM TABLE.tsv | --table-from GEN.sh [ARGS...] | SCRIPT.sh [ARGS...]" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
program=$(realpath "$1")
shift
system=${TALVEN_CLI_SYSTEM:-linux}
read -ra prefix <<<"${TALVEN_EXEC_PREFIX:-}"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [[ $1 == --table-from ]]; then
    [[ $# -ge 2 ]] || usage
    suite=$tmp/$(basename "$2" .sh).tsv
    bash "$2" "${@:3}" >"$suite" || { echo "cli_runner: $2 made no table" >&2; exit 1; }
else
    suite=$(realpath "$1")
    shift
    [[ $suite == *.tsv && $# -gt 0 ]] && usage
fi

# The program as suites call it.
if [[ ${#prefix[@]} -gt 0 ]]; then
    cli=$tmp/bin/talven
    mkdir -p "$tmp/bin"
    { echo '#!/usr/bin/env bash'; printf 'exec'; printf ' %q' "${prefix[@]}" "$program"; echo ' "$@"'; } >"$cli"
    chmod +x "$cli"
else
    cli=$program
fi
export TALVEN_CLI_SYSTEM=$system
# The program itself, for a suite that runs a copy of it elsewhere (through
# the same prefix).
export TALVEN_CLI_PROGRAM=$program
echo "---- $(basename "$suite") on $system${prefix[*]:+, through '${prefix[*]}'}"

if [[ $suite == *.sh ]]; then
    guard 1800 bash "$suite" "$cli" "$@" </dev/null
    exit
fi

# ---- a case table ----------------------------------------------------------------
# matches WHAT FILE: the file against a STDOUT or STDERR column.
matches() {
    local want=$1 file=$2
    case $want in
        -) [[ ! -s $file ]] ;;
        \*) true ;;
        =*) cmp -s "$file" <(printf '%b\n' "${want#=}") ;;
        1~*) [[ $(wc -l <"$file") -eq 1 ]] && grep -q -- "${want#1~}" "$file" ;;
        \~*) grep -q -- "${want#\~}" "$file" ;;
        *) echo "cli_runner: '$want' is no output check" >&2; return 1 ;;
    esac
}

mkdir "$tmp/work" && cd "$tmp/work" || exit 1
ran=0 skipped=0
while IFS=$'\t' read -r name on status input stdout stderr words; do
    [[ -z $name || $name == \#* ]] && continue
    if [[ $name == %file ]]; then
        # %file NAME MODE TEXT: read into the columns ON, EXIT and STDIN.
        printf '%b\n' "$input" >"$on" && chmod "$status" "$on"
        continue
    fi
    case $on in
        all | "$system") ;;
        linux | windows) skipped=$((skipped + 1)); continue ;;
        *) fail "$name: '$on' is not all, linux or windows"; continue ;;
    esac
    args=()
    [[ -n $words ]] && mapfile -d '' args < <(xargs -r printf '%s\0' <<<"$words")
    if [[ $input == - ]]; then
        guard 120 "$cli" "${args[@]}" </dev/null >out 2>err
    else
        guard 120 "$cli" "${args[@]}" < <(printf '%b' "$input") >out 2>err
    fi
    rc=$?
    ran=$((ran + 1))
    if [[ $rc -eq $status ]] && matches "$stdout" out && matches "$stderr" err; then
        ok "$name"
    else
        fail "$name (exit $rc, stdout $(wc -c <out) bytes, stderr: $(head -c 400 err))"
    fi
done <"$suite"
echo "$(basename "$suite"): $ran cases run, $skipped not for $system, $failures failed"
[[ $failures -eq 0 && $ran -gt 0 ]]
