#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The mbed TLS sources of a release that Debian ships, taken from Debian's own
# source package and checked against pinned checksums. Shared by the builds
# that compile mbed TLS themselves (the Windows leg, the ThreadSanitizer leg,
# the 3.6 leg, the wheel), so that they build exactly the same code.
#
#   scripts/mbedtls-source.sh [--series S] --id              prints the package and its checksums (for build stamps)
#   scripts/mbedtls-source.sh [--series S] DIR [OPTION...]   unpacks a fresh source tree into DIR
#
# --series picks the branch: 2.28 (the default: Debian 12's, which the Linux
# build links) or 3.6 (the long-term branch, from Debian 13's package).
#
# Each OPTION is enabled in the tree's configuration header (config.h in 2.28,
# mbedtls_config.h in 3.6): a name such as MBEDTLS_AES_ROM_TABLES, or
# --debian-config for the options that Debian's own build enables for its
# Linux packages (read from the package's debian/rules).
#
# The downloaded files are kept in build-mbedtls-source/ and fetched again only
# when they are missing or do not match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/debian-source.sh"

series=2.28
if [[ ${1:-} == --series ]]; then
    series=${2:?usage: mbedtls-source.sh [--series 2.28|3.6] --id | DIR [OPTION...]}
    shift 2
fi
case $series in
    2.28)
        mbedtls_pkg=mbedtls=2.28.3-1
        mbedtls_files="a8bf91b5ffb40654efb0ebe0c962ac1e87b8eed5e104880982eaa70dd4bb33e3 mbedtls_2.28.3-1.dsc
3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d mbedtls_2.28.3.orig.tar.gz
3e03c61f63c7bbcd0bf695b53e6663ab448cc2e15429cd67d0e4f32e699645a9 mbedtls_2.28.3-1.debian.tar.xz"
        mbedtls_orig=mbedtls_2.28.3.orig.tar.gz
        mbedtls_debian=mbedtls_2.28.3-1.debian.tar.xz
        mbedtls_config=include/mbedtls/config.h
        suite= ;;
    3.6)
        mbedtls_pkg=mbedtls=3.6.6-0.1~deb13u1
        mbedtls_files="eb9ed1adbbddcb0d00276fac6fcee0056c64ce01481c2522a16dca75792eb5eb mbedtls_3.6.6-0.1~deb13u1.dsc
8fb65fae8dcae5840f793c0a334860a411f884cc537ea290ce1c52bb64ca007a mbedtls_3.6.6.orig.tar.bz2
210466c522eeebc85cf2f76bd5aef935b4ebac465559cc0a84f9e73a8ed6601c mbedtls_3.6.6-0.1~deb13u1.debian.tar.xz"
        mbedtls_orig=mbedtls_3.6.6.orig.tar.bz2
        mbedtls_debian=mbedtls_3.6.6-0.1~deb13u1.debian.tar.xz
        mbedtls_config=include/mbedtls/mbedtls_config.h
        suite=trixie ;;
    *) echo "mbedtls-source: no series $series (2.28 or 3.6)" >&2; exit 2 ;;
esac
dl=$root/build-mbedtls-source

arg=${1:?usage: mbedtls-source.sh [--series 2.28|3.6] --id | DIR [OPTION...]}
shift
if [[ $arg == --id ]]; then
    echo "$mbedtls_pkg $(cut -d' ' -f1 <<<"$mbedtls_files" | paste -sd' ')"
    exit 0
fi

# Builds that run side by side fetch one at a time (the package lists live
# in the shared folder).
mkdir -p "$dl"
exec 9>>"$dl/.lock"
flock 9
if ! (cd "$dl" 2>/dev/null && sed 's/ /  /' <<<"$mbedtls_files" | sha256sum --quiet -c - >/dev/null 2>&1); then
    echo "mbedtls-source: fetching the source package $mbedtls_pkg"
    debian_source_fetch "$dl" "$mbedtls_pkg" "$mbedtls_files" "$suite"
fi
flock -u 9

"$root/scripts/install-deps.sh" mbedtls-source # xz and bzip2, for the tarballs
rm -rf "$arg"
mkdir -p "$arg"
# The tarball's top folder is not named after the version.
tar -xf "$dl/$mbedtls_orig" -C "$arg" --strip-components=1

# Enables one option of the default configuration, which lists it commented out.
config=$arg/$mbedtls_config
enable() {
    sed -i "s|^//#define $1\$|#define $1|; s|^//#define $1 |#define $1 |" "$config"
    grep -q "^#define $1\b" "$config" || { echo "mbedtls-source: no option $1 in $mbedtls_config" >&2; exit 1; }
}
for opt in "$@"; do
    if [[ $opt == --debian-config ]]; then
        debian_opts=$(tar -xJOf "$dl/$mbedtls_debian" debian/rules |
                      sed -n 's/^\tscripts\/config.py set \([A-Z0-9_]*\)$/\1/p')
        [[ -n $debian_opts ]] || { echo "mbedtls-source: no options found in debian/rules" >&2; exit 1; }
        for o in $debian_opts; do enable "$o"; done
    else
        enable "$opt"
    fi
done
