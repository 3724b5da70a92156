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
# NAME is libcsv, qrencode, libpng, pixman, freetype, fribidi or cairo. The
# upstream tarball comes with the package's .dsc; Debian's changes are applied
# where they touch the library's code (libpng: its security fixes; freetype,
# fribidi and cairo: the patches of their series that change the library's
# sources, named in `only`). The others' Debian changes, and the rest of those
# series, are packaging, documentation, demos, tests, the command-line tools
# and the build files of the Debian package (cairo's would need autoconf run
# again), none of which is built here.
#
# The downloaded files are kept in build-windows-sources/ and fetched again only
# when they are missing or do not match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dl=$root/build-windows-sources
source "$root/scripts/debian-source.sh"

# name -> "source=version", the pinned files (sha256 and name), the upstream
# tarball, Debian's packaging tarball whose patch series is applied (or -), and
# the patches of that series to apply (empty: all of it).
declare -A pkg files orig patches only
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

pkg[pixman]=pixman=0.42.2-1
files[pixman]="393302f5ba22d1206c456902baa02cdd577cb74fe35ec6659f587cce67b91b3d pixman_0.42.2-1.dsc
ea1480efada2fd948bc75366f7c349e1c96d3297d09a3fe62626e38e234a625e pixman_0.42.2.orig.tar.gz"
orig[pixman]=pixman_0.42.2.orig.tar.gz
patches[pixman]=-

pkg[freetype]=freetype=2.12.1+dfsg-5+deb12u4
files[freetype]="eead829b4bc79107e8e79c4da006110dffe264f9d48b3ba02f76cf7e84b64389 freetype_2.12.1+dfsg-5+deb12u4.dsc
7dedb6b9adf331559daea614a83b8de42a753e685ec8e1c4bdb4529eb880b0d1 freetype_2.12.1+dfsg.orig.tar.xz
c625a97a78e4c74acd32e5b63b3973c9ea8a5c3d7b7f8f7c02def4421589c61b freetype_2.12.1+dfsg-5+deb12u4.debian.tar.xz"
orig[freetype]=freetype_2.12.1+dfsg.orig.tar.xz
patches[freetype]=freetype_2.12.1+dfsg-5+deb12u4.debian.tar.xz
only[freetype]="enable-subpixel-rendering.patch fix-wild-free-svg.patch CVE-2023-2004.patch disable_COLRv1.patch
get_colr_glyph_paint.patch Minimal-stop-gap-fix-for-CVE-2025-27363.patch"

pkg[fribidi]=fribidi=1.0.8-2.1
files[fribidi]="7efd56752103ca3ea6190bbc3ee49b613bc131cd7551fb64c6e9d233d4496553 fribidi_1.0.8-2.1.dsc
94c7b68d86ad2a9613b4dcffe7bbeb03523d63b5b37918bdf2e4ef34195c1e6c fribidi_1.0.8.orig.tar.bz2
7e80ba37a8ef1ce98c73a888b56a3f1192fbd0f43c46b626026106065bd2993a fribidi_1.0.8-2.1.debian.tar.xz"
orig[fribidi]=fribidi_1.0.8.orig.tar.bz2
patches[fribidi]=fribidi_1.0.8-2.1.debian.tar.xz
only[fribidi]="revert_log2vis_get_embedding_levels.diff CVE-2022-25309.patch CVE-2022-25310.patch"

pkg[cairo]=cairo=1.16.0-7
files[cairo]="96b21b7b9c9ab4ae689b1191830b53d0b3c38e5664105c36a3c39dee6bcf29a4 cairo_1.16.0-7.dsc
5e7b29b3f113ef870d1e3ecf8adf21f923396401604bda16d44be45e66052331 cairo_1.16.0.orig.tar.xz
af666a040fd54df96885907d0e9a74883396218a620ae03d173f1a3fee4980ea cairo_1.16.0-7.debian.tar.xz"
orig[cairo]=cairo_1.16.0.orig.tar.xz
patches[cairo]=cairo_1.16.0-7.debian.tar.xz
only[cairo]="git-pdf-add-missing-flush.patch ft-Use-FT_Done_MM_Var-instead-of-free-when-available-in-c.patch"

usage="usage: windows-sources.sh --id NAME | NAME DIR   (NAME: ${!pkg[*]})"
if [[ ${1:-} == --id ]]; then
    name=${2:?$usage}
    [[ -n ${pkg[$name]+x} ]] || { echo "$usage" >&2; exit 2; }
    echo "${pkg[$name]} $(cut -d' ' -f1 <<<"${files[$name]}" | tr '\n' ' ')""${only[$name]:+ only: $(tr '\n' ' ' <<<"${only[$name]}")}"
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
        [[ -z ${only[$name]:-} || " $(tr '\n' ' ' <<<"${only[$name]}") " == *" $p "* ]] || continue
        patch -d "$out" -p1 -s --no-backup-if-mismatch <"$out/debian/patches/$p"
    done <"$out/debian/patches/series"
fi
