#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The mbed TLS sources of the release that Debian ships for Linux, taken from
# Debian's own source package and checked against pinned checksums. Shared by
# the builds that compile mbed TLS themselves (the Windows leg, the
# ThreadSanitizer leg), so that both build exactly the same code.
#
#   scripts/mbedtls-source.sh --id                 prints the package and its checksums (for build stamps)
#   scripts/mbedtls-source.sh DIR [OPTION...]      unpacks a fresh source tree into DIR
#
# Each OPTION is enabled in the tree's include/mbedtls/config.h: a name such as
# MBEDTLS_AES_ROM_TABLES, or --debian-config for the options that Debian's own
# build enables for its Linux packages (read from the package's debian/rules).
#
# The downloaded files are kept in build-mbedtls-source/ and fetched again only
# when they are missing or do not match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mbedtls_pkg=mbedtls=2.28.3-1
mbedtls_files=(
    "a8bf91b5ffb40654efb0ebe0c962ac1e87b8eed5e104880982eaa70dd4bb33e3  mbedtls_2.28.3-1.dsc"
    "3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d  mbedtls_2.28.3.orig.tar.gz"
    "3e03c61f63c7bbcd0bf695b53e6663ab448cc2e15429cd67d0e4f32e699645a9  mbedtls_2.28.3-1.debian.tar.xz"
)
mbedtls_orig=mbedtls_2.28.3.orig.tar.gz
dl=$root/build-mbedtls-source

arg=${1:?usage: mbedtls-source.sh --id | DIR [OPTION...]}
shift
if [[ $arg == --id ]]; then
    echo "$mbedtls_pkg ${mbedtls_files[*]%%  *}"
    exit 0
fi

verified() {
    (cd "$dl" 2>/dev/null && printf '%s\n' "${mbedtls_files[@]}" | sha256sum --quiet -c - 2>/dev/null)
}

if ! verified; then
    echo "mbedtls-source: fetching the source package $mbedtls_pkg"
    rm -rf "$dl"
    mkdir -p "$dl/apt/parts" "$dl/apt/lists/partial"
    # The system's own Debian package sources, as source entries, with lists
    # of their own (the system's package lists stay as they are).
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" } /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$f" >>"$dl/apt/parts/src.sources"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$dl/apt/parts/src.list"
    fi
    # apt downloads as its own unprivileged user (_apt) where there is one: as
    # root, hand it the folders it downloads into.
    if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
        chown _apt "$dl" "$dl/apt/lists/partial"
    fi
    apt=(apt-get -qq -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$dl/apt/parts"
         -o "Dir::State::Lists=$dl/apt/lists")
    # A source without source indexes only costs a warning: the package must
    # come from one that has them.
    "${apt[@]}" update || echo "mbedtls-source: some package sources have no source index"
    # apt checks the files against the signed index; the pinned sums make sure
    # that it is exactly this release.
    (cd "$dl" && "${apt[@]}" source --download-only "$mbedtls_pkg" >/dev/null)
    (cd "$dl" && printf '%s\n' "${mbedtls_files[@]}" | sha256sum --quiet -c -)
fi

rm -rf "$arg"
mkdir -p "$arg"
# The tarball's top folder is not named after the version.
tar -xzf "$dl/$mbedtls_orig" -C "$arg" --strip-components=1

# Enables one option of the default configuration, which lists it commented out.
config=$arg/include/mbedtls/config.h
enable() {
    sed -i "s|^//#define $1\$|#define $1|; s|^//#define $1 |#define $1 |" "$config"
    grep -q "^#define $1\b" "$config" || { echo "mbedtls-source: no option $1 in config.h" >&2; exit 1; }
}
for opt in "$@"; do
    if [[ $opt == --debian-config ]]; then
        "$root/scripts/install-deps.sh" mbedtls-source # xz, for the packaging files
        debian_opts=$(tar -xJOf "$dl/mbedtls_2.28.3-1.debian.tar.xz" debian/rules |
                      sed -n 's/^\tscripts\/config.py set \([A-Z0-9_]*\)$/\1/p')
        [[ -n $debian_opts ]] || { echo "mbedtls-source: no options found in debian/rules" >&2; exit 1; }
        for o in $debian_opts; do enable "$o"; done
    else
        enable "$opt"
    fi
done
