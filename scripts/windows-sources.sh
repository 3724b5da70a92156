#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The sources of the companion's libraries for the Windows build, taken from
# Debian's own source packages of the release that the Linux build uses and
# checked against pinned checksums (zlib, CLI11 and nlohmann json come as
# Debian binary packages: libz-mingw-w64-dev, libcli11-dev, nlohmann-json3-dev).
#
#   scripts/windows-sources.sh --id NAME      prints the package and its checksums (for build stamps)
#   scripts/windows-sources.sh NAME DIR       unpacks a fresh source tree into DIR
#
# NAME is libcsv, qrencode, libpng or libharu. The upstream tarball comes with
# the package's .dsc; Debian's changes are applied where they touch the
# library's code (libpng: its security fixes). The others' Debian changes are
# packaging, documentation, examples and the command-line tools, none of which
# is built here.
#
# The downloaded files are kept in build-windows-sources/ and fetched again only
# when they are missing or do not match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dl=$root/build-windows-sources
source "$root/scripts/debian-source.sh"

# name -> "source=version", the pinned files (sha256 and name), the upstream
# tarball, and Debian's packaging tarball whose patch series is applied (or -).
declare -A pkg files orig patches
pkg[libcsv]=libcsv=3.0.3+dfsg-6
files[libcsv]="3e0a27ba29b9435d8bf7cbd825a1cdbec8375dedc8bffaf7ea458c15f238bc3f libcsv_3.0.3+dfsg-6.dsc
06fddfaca720a4be7603bad63eb1833bca5b6c5a69b42b1c518a02cda2a73aef libcsv_3.0.3+dfsg.orig.tar.gz"
orig[libcsv]=libcsv_3.0.3+dfsg.orig.tar.gz
patches[libcsv]=-

pkg[qrencode]=qrencode=4.1.1-1
files[qrencode]="97439930171a11d0dbbdc18ba3c2cbea9bb974a08638e01a7c8fd6f09962dfc2 qrencode_4.1.1-1.dsc
e455d9732f8041cf5b9c388e345a641fd15707860f928e94507b1961256a6923 qrencode_4.1.1.orig.tar.bz2"
orig[qrencode]=qrencode_4.1.1.orig.tar.bz2
patches[qrencode]=-

pkg[libpng]=libpng1.6=1.6.39-2+deb12u5
files[libpng]="7b86211030a34deb6b0a2cd7e1d9db0fe92443fd30cab537fb89b1e7f7c9f188 libpng1.6_1.6.39-2+deb12u5.dsc
a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441 libpng1.6_1.6.39.orig.tar.gz
ab14906eda9fddf14cbb1e589b9ba7439c22e233dc3c5e3cf9356c9625565a82 libpng1.6_1.6.39-2+deb12u5.debian.tar.xz"
orig[libpng]=libpng1.6_1.6.39.orig.tar.gz
patches[libpng]=libpng1.6_1.6.39-2+deb12u5.debian.tar.xz

pkg[libharu]=libharu=2.3.0+dfsg-1
files[libharu]="a7f3d8577da401f77ccdc93267252ac6ee49b0dd58295d8832927feb18005812 libharu_2.3.0+dfsg-1.dsc
87e8269d4b1b333a6e44168b4209bc6442ae3a11557cc8dc386fed65400bd34e libharu_2.3.0+dfsg.orig.tar.xz"
orig[libharu]=libharu_2.3.0+dfsg.orig.tar.xz
patches[libharu]=-

usage="usage: windows-sources.sh --id NAME | NAME DIR   (NAME: ${!pkg[*]})"
if [[ ${1:-} == --id ]]; then
    name=${2:?$usage}
    [[ -n ${pkg[$name]+x} ]] || { echo "$usage" >&2; exit 2; }
    echo "${pkg[$name]} $(cut -d' ' -f1 <<<"${files[$name]}" | tr '\n' ' ')"
    exit 0
fi
name=${1:?$usage}
out=${2:?$usage}
[[ -n ${pkg[$name]+x} ]] || { echo "$usage" >&2; exit 2; }

sums() { sed 's/ /  /' <<<"${files[$name]}"; }
verified() {
    (cd "$dl" 2>/dev/null && sums | sha256sum --quiet -c - >/dev/null 2>&1)
}

if ! verified; then
    echo "windows-sources: fetching the source package ${pkg[$name]}"
    debian_source_fetch "$dl" "${pkg[$name]}" "${files[$name]}"
fi

rm -rf "$out"
mkdir -p "$out"
# Each upstream tarball has one top folder, named differently in each.
tar -xf "$dl/${orig[$name]}" -C "$out" --strip-components=1
if [[ ${patches[$name]} != - ]]; then
    tar -xJf "$dl/${patches[$name]}" -C "$out" debian/patches
    # The series in quilt's format; a commented line is a patch that Debian
    # leaves out.
    while read -r p _; do
        [[ -z $p || $p == \#* ]] && continue
        patch -d "$out" -p1 -s --no-backup-if-mismatch <"$out/debian/patches/$p"
    done <"$out/debian/patches/series"
fi
