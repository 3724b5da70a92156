#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Installs the Debian packages that the named groups need and are missing.
# Idempotent; prints nothing when everything is already there.
#   scripts/install-deps.sh [build] [test] [cli] [windows] ...   (default: build test)
set -euo pipefail

declare -A groups=(
    [build]="cmake ninja-build g++ pkg-config libmbedtls-dev"
    [test]="libgtest-dev libssl-dev zbar-tools nlohmann-json3-dev python3 python3-pytest openssl python3-hypothesis strace zsh help2man"
    [cli]="libqrencode-dev libpng-dev libcli11-dev nlohmann-json3-dev libcsv-dev"
    [sheet]="libcairo2-dev libfribidi-dev poppler-utils fonts-dejavu-core librsvg2-bin"
    [windows]="libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 wixl msitools osslsigncode openssl"
    [windows-cli]="libz-mingw-w64-dev libcli11-dev nlohmann-json3-dev patch xz-utils bzip2 zbar-tools zip unzip fonts-dejavu-core"
    [clang]="clang-14 libclang-rt-14-dev llvm-14"
    [valgrind]="valgrind"
    [peers]="zint qrencode glabels python3-opencv"
    [bench]="libbenchmark-dev libssl-dev python3"
    [deb]="dpkg-dev file lintian help2man"
    [firmware]="gcc-arm-none-eabi libnewlib-arm-none-eabi gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf"
    [mbedtls-source]="xz-utils bzip2"
    [wheel]="debootstrap binutils"
    [arm64]="g++-aarch64-linux-gnu qemu-user-static libstdc++6:arm64 libgcc-s1:arm64 libmbedtls-dev:arm64 libgtest-dev:arm64 libssl-dev:arm64 libqrencode-dev:arm64 libpng-dev:arm64 libcsv-dev:arm64 libcli11-dev nlohmann-json3-dev zbar-tools file libffi8:arm64 libexpat1:arm64 zlib1g:arm64"
    [python]="python3 python3-pytest python3-pip python3-setuptools python3-wheel python3-venv libssl-dev python3-hypothesis python3-tomli python3-exceptiongroup"
    [service]="libmicrohttpd-dev libgnutls28-dev libsqlite3-dev libpq-dev postgresql sqlite3 curl wrk openssl python3 python3-jsonschema"
    [tokens]="libp11-kit-dev p11-kit p11-kit-modules softhsm2 opensc gdb python3-pykcs11 openssl"
)

wanted=()
for g in "${@:-build test}"; do
    for one in $g; do
        [[ -n "${groups[$one]+x}" ]] || { echo "install-deps: unknown group '$one'" >&2; exit 2; }
        wanted+=(${groups[$one]})
    done
done

# Legs of CI may run side by side: one install at a time, and what another
# one installed meanwhile counts as present.
if exec 9>>/run/lock/talven-install-deps.lock 2>/dev/null; then
    flock 9
fi

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
# A package of another architecture (name:arm64) needs that architecture
# known to dpkg first.
for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    dpkg --print-foreign-architectures | grep -qx "${p##*:}" || "${sudo[@]}" dpkg --add-architecture "${p##*:}" 9>&-
done
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 -qq)
# The lock stays with this script: a service that a package starts never
# inherits it.
"${apt[@]}" update 9>&-
"${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null 9>&-
