#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Checks the hardening of a built Linux shared library (the shipped libtalven.so):
#   full RELRO (a read-only relocation segment and immediate binding),
#   a non-executable stack and no writable-and-executable segment,
#   no text relocations,
#   stack protection (the protector's failure routine is linked in),
#   fortified C library calls (no fortifiable C library function is imported
#     without a checked __*_chk variant beside it),
#   no empty, '.' or relative run-path entry in any program or shared object of
#     the build tree.
# With the build's compile_commands.json it also checks that every source of the
# library was compiled optimised, with _FORTIFY_SOURCE and stack protection:
# fortification leaves no mark in a file that calls no fortifiable function.
#   scripts/check-hardening.sh path/to/libtalven.so [path/to/compile_commands.json]
set -euo pipefail
lib=${1:?usage: check-hardening.sh LIBRARY [COMPILE_COMMANDS]}
commands=${2:-}
[[ -f $lib ]] || { echo "check-hardening: no such file: $lib" >&2; exit 2; }
[[ -z $commands || -f $commands ]] || { echo "check-hardening: no such file: $commands" >&2; exit 2; }

header=$(readelf -hW "$lib")
segments=$(readelf -lW "$lib")
dynamic=$(readelf -dW "$lib")
imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//')

failures=0
# check WHAT WHY-IF-NOT COMMAND...: runs COMMAND and reports it.
check() {
    local what=$1 why=$2
    shift 2
    if "$@"; then
        printf '  ok    %s\n' "$what"
    else
        printf '  FAIL  %s: %s\n' "$what" "$why"
        failures=$((failures + 1))
    fi
}
has() { grep -Eq -- "$1" <<<"$2"; }
lacks() { ! grep -Eq -- "$1" <<<"$2"; }

echo "hardening of $lib"
check "shared object" "not an ELF shared object" has 'Type: +DYN' "$header"
check "RELRO segment" "no GNU_RELRO program header: link with -z relro" has 'GNU_RELRO' "$segments"
check "immediate binding (full RELRO)" "no BIND_NOW: link with -z now" \
    has '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' "$dynamic"
stack=$(awk '$1 == "GNU_STACK" {print $(NF-1)}' <<<"$segments")
check "non-executable stack" "GNU_STACK is '${stack:-missing}': link with -z noexecstack" \
    has '^RW$' "$stack"
check "no writable and executable segment" "a LOAD segment is RWE" \
    lacks '^ *LOAD .* RWE ' "$segments"
check "no text relocations" "TEXTREL present: build position-independent code" lacks 'TEXTREL' "$dynamic"
check "stack protector" "__stack_chk_fail is not referenced: build with -fstack-protector-strong" \
    has '^__stack_chk_fail$' "$imports"

# C library functions that _FORTIFY_SOURCE replaces by a checked __*_chk variant
# where it can see the size of the destination.
fortifiable='memcpy|memmove|mempcpy|memset|stpcpy|stpncpy|strcat|strcpy|strncat|strncpy|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|vdprintf|fgets|fread|read|pread|pread64|readlink|realpath|getcwd|wcscpy|wcsncpy|wmemcpy|wmemset|swprintf|confstr|gethostname|ttyname_r|poll|ppoll|explicit_bzero|syslog|vsyslog'
checked=$(grep -E '^__.+_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' | tr '\n' ' ' || true)
plain=$(grep -Ex "$fortifiable" <<<"$imports" | tr '\n' ' ' || true)
if [[ -n $checked ]]; then
    check "fortified calls (checked: $checked)" "" true
elif [[ -z $plain ]]; then
    check "fortified calls (no fortifiable C library function is imported)" "" true
else
    check "fortified calls" "only unchecked variants of: $plain" false
fi

if [[ -n $commands ]]; then
    # The library's own objects: CMakeFiles/talven.dir/src/...
    lib_commands=$(grep '"command":.*talven\.dir/src/' "$commands" || true)
    check "compile commands of the library in $(basename "$commands")" "none found" has . "$lib_commands"
    for flag in '-O[23s]' '-D_FORTIFY_SOURCE=[23]' '-fstack-protector-strong'; do
        missing=$(grep -Ev -- "(^| )$flag( |\$)" <<<"$lib_commands" | grep -o '[^ /]*\.cpp' | sort -u | tr '\n' ' ' || true)
        check "every library source compiled with $flag" "not: $missing" test -z "$missing"
    done
fi

# Run paths: every entry absolute or relative to the object's own place
# ($ORIGIN). An empty, '.' or relative entry is searched from the current
# directory, where anyone may have left a library. Every ELF program and shared
# object of the build tree is read (the tree of compile_commands.json, or the
# library's own directory).
tree=$(dirname "${commands:-$lib}")
bad_runpaths=""
while IFS= read -r -d '' file; do
    head -c 4 "$file" 2>/dev/null | grep -q $'^\x7fELF' || continue
    while IFS= read -r value; do
        rest="$value:"
        while [[ -n $rest ]]; do
            entry=${rest%%:*}
            rest=${rest#*:}
            if [[ $entry != /* && $entry != '$ORIGIN'* && $entry != '${ORIGIN}'* ]]; then
                bad_runpaths+="${file#"$tree"/} ('$value') "
                break
            fi
        done
    done < <(readelf -dW "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*: \[\(.*\)\]$/\2/p')
done < <(find "$tree" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
check "no empty, '.' or relative run-path entry in the build tree" "$bad_runpaths" test -z "$bad_runpaths"

if [[ $failures -gt 0 ]]; then
    echo "check-hardening: $failures check(s) failed"
    exit 1
fi
