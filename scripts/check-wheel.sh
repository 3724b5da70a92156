#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Checks a talven wheel that carries its mbed TLS: its libraries need nothing
# from the system but the C library (libtalven_decode.so needs libtalven.so,
# which lies beside it), libtalven.so exports no mbed TLS name, and the wheel's
# platform tag is manylinux_2_X_<arch> with X the newest GLIBC_ symbol version
# that the libraries use. Prints the libraries' dynamic sections (readelf -d)
# and the glibc versions they need.
#   scripts/check-wheel.sh WHEEL
set -euo pipefail
wheel=${1:?usage: check-wheel.sh WHEEL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$wheel" "$work"
readelf=${READELF:-readelf}

fail() { echo "check-wheel: $*" >&2; exit 1; }
newest=0.0
for lib in libtalven.so libtalven_decode.so; do
    so=$work/talven/$lib
    [[ -f $so ]] || fail "$lib is not in the wheel"
    echo "== readelf -d $lib"
    "$readelf" -d -W "$so" | sed -n '/(NEEDED)\|(SONAME)\|(RPATH)\|(RUNPATH)\|(FLAGS/p'
    while read -r needed; do
        case $needed in
            libc.so.6 | ld-linux-x86-64.so.2 | ld-linux-aarch64.so.1) ;;
            libtalven.so) [[ $lib == libtalven_decode.so ]] || fail "$lib needs $needed" ;;
            *) fail "$lib needs $needed from the system" ;;
        esac
    done < <("$readelf" -d -W "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    runpath=$("$readelf" -d -W "$so" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    [[ -z $runpath || $runpath == '$ORIGIN' ]] || fail "$lib has the run path $runpath"
    versions=$("$readelf" -V -W "$so" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' | sort -uV)
    echo "glibc symbol versions: $(echo $versions)"
    newest=$(printf '%s\n' "$newest" $versions | sort -V | tail -n1)
done
if "$readelf" --dyn-syms -W "$work/talven/libtalven.so" | awk '$7 != "UND"' | grep -q ' mbedtls_'; then
    fail "libtalven.so exports mbed TLS names"
fi

case $("$readelf" -h "$work/talven/libtalven.so" | sed -n 's/^ *Machine: *//p') in
    *X86-64*) arch=x86_64 ;;
    *AArch64*) arch=aarch64 ;;
    *) fail "unknown machine" ;;
esac
tag=manylinux_${newest/./_}_$arch
echo "newest glibc version: $newest -> $tag"
[[ $(basename "$wheel") == *-py3-none-$tag.whl ]] || fail "$(basename "$wheel") is not tagged $tag"
grep -qx "Tag: py3-none-$tag" "$work"/talven-*.dist-info/WHEEL || fail "WHEEL file does not name $tag"
echo "wheel tag: py3-none-$tag"
