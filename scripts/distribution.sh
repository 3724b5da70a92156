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
#   scripts/distribution.sh [STEP...]    steps: library-only subproject mingw deb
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
}

subproject() {
    local dir=build-subproject
    say "the source tree through add_subdirectory, optional packages hidden"
    rm -rf "$dir"
    local log
    log=$(PKG_CONFIG_LIBDIR= cmake -S examples/subproject -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTALVEN_SOURCE_DIR="$root" "${hidden[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON 2>&1)
    # CMake names every hiding variable that no find_package() call read.
    if [[ $(grep -c '^ *CMAKE_DISABLE_FIND_PACKAGE_' <<<"$log") -ne $((${#hidden[@]} + 1)) ]]; then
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

deb() {
    local dir=build-deb pkgs
    say "Debian packages"
    scripts/install-deps.sh build cli deb
    rm -rf "$dir"
    # The deployment's default key, as for every build: TALVEN_DEFAULT_KEY_FILE.
    local key_setting=()
    [[ -z ${TALVEN_DEFAULT_KEY_FILE:-} ]] || key_setting=(-DTALVEN_DEFAULT_KEY_FILE="$TALVEN_DEFAULT_KEY_FILE")
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "${key_setting[@]}" \
        -DTALVEN_BUILD_TESTS=OFF -DTALVEN_BUILD_BENCH=OFF -DTALVEN_BUILD_EXAMPLES=OFF \
        -DTALVEN_BUILD_CLI=ON >/dev/null
    cmake --build "$dir" -j 2 >/dev/null
    (cd "$dir" && cpack -G DEB -B "$root/$dir/packages" >/dev/null)
    pkgs=("$dir"/packages/*.deb)
    local p
    for p in "${pkgs[@]}"; do
        echo "-- $(basename "$p")"
        dpkg-deb -f "$p" Package Version Depends | sed 's/^/   /'
        dpkg-deb -c "$p" | awk '$NF !~ /\/$/ {print "   " $NF}'
    done

    say "installing the packages"
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    local names=(libtalven libtalven-dev talven)
    # The packages are removed again however this step ends.
    trap '"${sudo[@]}" apt-get -qq -o DPkg::Lock::Timeout=600 purge -y "${names[@]}" >/dev/null 2>&1 || true' RETURN
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -qq -o DPkg::Lock::Timeout=600 \
        install -y --no-install-recommends "${pkgs[@]/#/$root/}" >/dev/null

    say "the example against the system install, through pkg-config"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror examples/make_codes.c -o "$dir/system_example" \
        $(pkg-config --cflags --libs talven)
    "$dir/system_example" | sed -n 1p
    ldd "$dir/system_example" | grep libtalven
    talven --help >/dev/null
    echo "talven --help: ok ($(command -v talven))"

    say "purging the packages"
    "${sudo[@]}" apt-get -qq -o DPkg::Lock::Timeout=600 purge -y "${names[@]}" >/dev/null
    trap - RETURN
    if dpkg-query -W "${names[@]}" 2>/dev/null | grep -q .; then
        dpkg-query -W -f='${Package} ${Status}\n' "${names[@]}" 2>/dev/null | grep -v 'not-installed' && exit 1
    fi
    say "packages purged"
}

for step in "${steps[@]}"; do
    case $step in
        library-only) library_only ;;
        subproject) subproject ;;
        mingw) mingw ;;
        deb) deb ;;
        *) echo "distribution.sh: unknown step '$step'" >&2; exit 2 ;;
    esac
done
say "done"
