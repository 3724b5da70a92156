#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# How packagers and integrators take the library, each way proven by a build:
#   1. a library-only configure with every optional package hidden: the optional
#      parts are skipped with a note, and one asked for stops the configure step;
#   2. the source tree in another project through add_subdirectory, with the
#      optional packages hidden (shared and static library);
#   3. the static library linked by a MinGW-w64 program that runs under Wine
#      (needs mbed TLS for Windows from scripts/windows.sh);
#   4. the Debian packages: built with CPack, installed with apt, the example
#      built against the system install through pkg-config, it and the installed
#      companion run, and the packages purged again.
#   5. (deb-arm64, not a default step) the same packages cross-built for arm64
#      and checked by lintian (scripts/arm64.sh runs it).
#   scripts/distribution.sh [STEP...]    steps: library-only subproject mingw deb deb-arm64
#   TALVEN_DEFAULT_KEY_FILE=/secure/place/default-key.hex scripts/distribution.sh deb
source "$(dirname "$0")/common.sh"
root=$PWD
steps=("$@")
[[ ${#steps[@]} -gt 0 ]] || steps=(library-only subproject mingw deb)
start=$SECONDS
say() { echo "== distribution [$((SECONDS - start)) s]: $*"; }

# Every package that an optional part looks for, hidden; pkg-config finds nothing.
hidden=()
for p in GTest OpenSSL benchmark PNG CLI11 nlohmann_json LibCsv Threads; do
    hidden+=(-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON)
done

library_only() {
    local dir=build-library-only log
    say "library-only configure, optional packages hidden"
    rm -rf "$dir"
    log=$(PKG_CONFIG_LIBDIR= cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${hidden[@]}" 2>&1)
    grep 'not built' <<<"$log"
    for part in Tests companion Benchmarks; do
        grep -q "$part.*not built: install" <<<"$log" || { echo "no note on the skipped part: $part" >&2; exit 1; }
    done
    cmake --build "$dir" -j 2 >/dev/null
    "$dir/examples/talven_example" | sed -n 1p

    say "an optional part asked for and missing stops the configure step"
    if log=$(PKG_CONFIG_LIBDIR= cmake -S . -B "$dir" -DTALVEN_BUILD_CLI=ON 2>&1); then
        echo "configure went on without the companion's packages" >&2
        exit 1
    fi
    grep -A2 'asked for' <<<"$log"

    say "without the device decoder the companion is skipped with a note"
    rm -rf "$dir-nodevice"
    log=$(cmake -S . -B "$dir-nodevice" -G Ninja -DTALVEN_BUILD_DEVICE=OFF -DTALVEN_BUILD_TESTS=OFF \
        -DTALVEN_BUILD_BENCH=OFF 2>&1)
    grep 'companion.*not built.*device decoder' <<<"$log" || { echo "no note on the skipped companion" >&2; exit 1; }
    rm -rf "$dir-nodevice"
}

subproject() {
    local dir=build-subproject
    say "the source tree through add_subdirectory, optional packages hidden"
    rm -rf "$dir"
    local log
    log=$(PKG_CONFIG_LIBDIR= cmake -S examples/subproject -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTALVEN_SOURCE_DIR="$root" "${hidden[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON 2>&1)
    # CMake names every hiding variable that no find_package() call read. The
    # one for PkgConfig is read: mbed TLS, which is required, is looked for
    # through pkg-config where there is one and by its paths where not, as here.
    if [[ $(grep '^ *CMAKE_DISABLE_FIND_PACKAGE_' <<<"$log" | grep -vc PkgConfig) -ne ${#hidden[@]} ]]; then
        echo "talven looked for an optional package inside another project:" >&2
        echo "$log" >&2
        exit 1
    fi
    echo "no optional package looked for"
    cmake --build "$dir" -j 2 >/dev/null
    "$dir/make_codes" | sed -n 1p
    "$dir/make_codes_static" | sed -n 1p
}

mingw() {
    local deps=$root/build-win-deps/mbedtls dir=build-win-static
    local toolchain=$root/cmake/mingw-w64-x86_64.cmake
    say "the static library in a MinGW-w64 program under Wine"
    if [[ ! -f $deps/lib/libmbedcrypto.a ]]; then
        echo "no mbed TLS for Windows in build-win-deps/: run scripts/windows.sh first" >&2
        exit 1
    fi
    scripts/install-deps.sh build windows
    local mbedtls=(-DMbedTLS_INCLUDE_DIR="$deps/include" -DMbedTLS_CRYPTO_LIBRARY="$deps/lib/libmbedcrypto.a")
    rm -rf "$dir"
    cmake -S . -B "$dir/lib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DTALVEN_BUILD_TESTS=OFF -DTALVEN_BUILD_BENCH=OFF -DTALVEN_BUILD_CLI=OFF \
        -DTALVEN_BUILD_EXAMPLES=OFF "${mbedtls[@]}" >/dev/null
    cmake --build "$dir/lib" -j 2 >/dev/null
    cmake --install "$dir/lib" --prefix "$root/$dir/stage" >/dev/null
    cmake -S examples -B "$dir/example" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -Dtalven_DIR="$root/$dir/stage/lib/cmake/talven" -DTALVEN_EXAMPLE_STATIC=ON \
        "${mbedtls[@]}" >/dev/null
    cmake --build "$dir/example" >/dev/null
    local exe=$dir/example/talven_example.exe imports
    imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
    echo "imports of talven_example.exe: $imports"
    if grep -qi talven <<<"$imports"; then
        echo "the static MinGW consumer imports libtalven.dll" >&2
        exit 1
    fi
    # Wine's prefix: the warmed-up one of scripts/windows.sh where it exists.
    export WINEPREFIX=$root/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    [[ -d $WINEPREFIX ]] || WINEPREFIX=$root/$dir/wineprefix
    mkdir -p "$WINEPREFIX"
    timeout 300 wine cmd.exe /c exit >/dev/null 2>&1 || true # a new prefix is set up first
    local text
    text=$(timeout 300 wine "$exe" | tr -d '\r')
    wineserver -k 2>/dev/null || true
    sed -n 1p <<<"$text"
    grep -Eq '^id4 7 +[0-9A-F]{96}$' <<<"$text" || { echo "no code from the MinGW consumer" >&2; exit 1; }
}

# The packages are purged however the deb step ends (a failure, an interrupt).
deb_names=(libtalven libtalven-dev talven)
purge_packages() {
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    if dpkg-query -W -f='${Status}\n' "${deb_names[@]}" 2>/dev/null | grep -q 'installed'; then
        "${sudo[@]}" apt-get -qq -o DPkg::Lock::Timeout=600 purge -y "${deb_names[@]}" >/dev/null 2>&1 || true
    fi
}

# build_debs DIR [CMAKE ARGUMENT...]: the packages built in DIR (into
# DIR/packages), listed, checked by lintian and searched for this machine's
# deployment keys; the .deb files are left in the array pkgs.
build_debs() {
    local dir=$1
    shift
    rm -rf "$dir"
    # Packages are for distribution: never a deployment key in them. Only what
    # is packaged is built; with debug information, which goes into -dbgsym.
    local flags="-g -ffile-prefix-map=$root=."
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DTALVEN_NO_DEPLOYMENT_KEY=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DTALVEN_BUILD_TESTS=OFF -DTALVEN_BUILD_BENCH=OFF -DTALVEN_BUILD_EXAMPLES=OFF \
        -DTALVEN_BUILD_CLI=ON "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)" >/dev/null
    (cd "$dir" && cpack -G DEB -B "$root/$dir/packages" >/dev/null)
    pkgs=("$dir"/packages/*.deb)
    local p
    for p in "${pkgs[@]}" "$dir"/packages/*.ddeb; do
        echo "-- $(basename "$p")"
        dpkg-deb -f "$p" Package Version Maintainer Depends | sed 's/^/   /'
        dpkg-deb -c "$p" | awk '$NF !~ /\/$/ { print "   " $1 " " $NF }'
    done

    say "lintian"
    # Any error or warning fails the step; shared-library-lacks-version is
    # overridden in the package, with its reason (shown here as "O:").
    local report
    report=$(lintian --no-cfg --fail-on none --display-level '>=warning' --show-overrides "${pkgs[@]}" 2>&1 |
        grep -v '^running with root privileges')
    [[ -z $report ]] || echo "$report"
    if grep -q '^[EW]: ' <<<"$report"; then
        echo "lintian: errors or warnings on the packages" >&2
        exit 1
    fi
    echo "lintian: no error, no warning"

    say "no deployment key in the packages"
    local so keys=0 key hex
    rm -rf "$dir/unpacked"
    dpkg-deb -x "$dir"/packages/libtalven_*.deb "$dir/unpacked"
    so=$(find "$dir/unpacked" -name libtalven.so -type f)
    hex=$(od -An -v -tx1 "$so" | tr -d ' \n')
    # Every key drawn for a build tree of this checkout, and the one given.
    while IFS= read -r key; do
        key=$(tr -d ' \t\r\n' <"$key" | tr 'A-F' 'a-f')
        [[ $key =~ ^[0-9a-f]{32}$ ]] || continue
        keys=$((keys + 1))
        if [[ $hex == *"$key"* ]]; then
            echo "the package's libtalven.so holds a deployment key of this machine" >&2
            exit 1
        fi
    done < <(find "$root" -maxdepth 3 -path '*/generated/random_default_key.hex' -type f
             [[ -z ${TALVEN_DEFAULT_KEY_FILE:-} ]] || echo "$TALVEN_DEFAULT_KEY_FILE")
    echo "none of the $keys key files of this machine's build trees is in $(basename "$so")"
}

deb() {
    local dir=build-deb pkgs
    say "Debian packages"
    scripts/install-deps.sh build cli deb
    build_debs "$dir"

    say "installing the packages"
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    trap purge_packages EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -qq -o DPkg::Lock::Timeout=600 \
        install -y --no-install-recommends "${pkgs[@]/#/$root/}" >/dev/null

    say "the installed library's default key: the zero placeholder"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror -x c - -o "$dir/default_key" $(pkg-config --cflags --libs talven) <<'EOF'
#include <stdio.h>
#include "talven.h"
int main(void)
{
    int zero = 1;
    for (int i = 0; i < 16; ++i)
        zero &= qr_default_key[i] == 0;
    puts(zero ? "qr_default_key: 16 zero bytes" : "qr_default_key: not the zero placeholder");
    return zero ? 0 : 1;
}
EOF
    ldd "$dir/default_key" | grep -Eq '=> (/usr)?/lib/.*/libtalven.so' || { echo "not the installed library" >&2; exit 1; }
    "$dir/default_key"

    say "the example against the system install, through pkg-config"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror examples/make_codes.c -o "$dir/system_example" \
        $(pkg-config --cflags --libs talven)
    "$dir/system_example" | sed -n 1p
    ldd "$dir/system_example" | grep libtalven
    talven --help >/dev/null
    echo "talven --help: ok ($(command -v talven))"
    [[ -f /usr/share/man/man1/talven.1.gz ]] || { echo "no man page talven(1)" >&2; exit 1; }
    for f in companion.md tokens.md examples/codes.csv; do
        [[ -f /usr/share/doc/talven/$f ]] || { echo "the talven package lacks /usr/share/doc/talven/$f" >&2; exit 1; }
    done
    for f in bash-completion/completions/talven zsh/vendor-completions/_talven; do
        [[ -f /usr/share/$f ]] || { echo "the talven package lacks /usr/share/$f" >&2; exit 1; }
    done
    bash -c '. /usr/share/bash-completion/completions/talven && complete -p talven' | grep -q ' _talven talven$' ||
        { echo "the packaged bash completion does not complete talven" >&2; exit 1; }
    # Captions are drawn in DejaVu Sans, which the package brings.
    dpkg-query -W -f='${Depends}\n' talven | grep -qw fonts-dejavu-core ||
        { echo "the talven package does not depend on fonts-dejavu-core" >&2; exit 1; }
    talven keygen "$dir/site.key" >/dev/null
    talven batch /usr/share/doc/talven/examples/codes.csv -k "$dir/site.key" -o "$dir/coded.csv"

    say "purging the packages"
    "${sudo[@]}" apt-get -qq -o DPkg::Lock::Timeout=600 purge -y "${deb_names[@]}" >/dev/null
    trap - EXIT INT TERM HUP
    if dpkg-query -W -f='${Package} ${Status}\n' "${deb_names[@]}" 2>/dev/null | grep -v 'not-installed' | grep -q .; then
        echo "packages left installed" >&2
        exit 1
    fi
    say "packages purged"
}

# The same packages for arm64, cross-built (the tool chain and multiarch
# packages of scripts/arm64.sh; the man page made through qemu-user), listed
# and checked by lintian; not installed here.
deb_arm64() {
    local pkgs p arch
    say "Debian packages for arm64"
    scripts/install-deps.sh deb
    # GNUInstallDirs leaves the multiarch folder to native builds: named here.
    DEB_HOST_ARCH=arm64 build_debs build-deb-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
        -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu -DTALVEN_BUILD_SHEET=OFF
    for p in "${pkgs[@]}"; do
        arch=$(dpkg-deb -f "$p" Architecture)
        [[ $arch == arm64 ]] || { echo "$(basename "$p"): architecture $arch, not arm64" >&2; exit 1; }
    done
    say "the packaged companion under qemu-user"
    local unpacked=build-deb-arm64/unpacked-all
    rm -rf "$unpacked"
    for p in build-deb-arm64/packages/libtalven_*.deb build-deb-arm64/packages/talven_*.deb; do
        dpkg-deb -x "$p" "$unpacked"
    done
    env LD_LIBRARY_PATH="$unpacked/usr/lib/aarch64-linux-gnu" \
        qemu-aarch64-static -L /usr/aarch64-linux-gnu "$unpacked/usr/bin/talven" --version | sed -n 1,2p
}

for step in "${steps[@]}"; do
    case $step in
        library-only) library_only ;;
        subproject) subproject ;;
        mingw) mingw ;;
        deb) deb ;;
        deb-arm64) deb_arm64 ;;
        *) echo "distribution.sh: unknown step '$step'" >&2; exit 2 ;;
    esac
done
say "done"
