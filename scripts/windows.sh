#!/usr/bin/env bash
# The Windows x64 build, end to end: installs what is missing, builds mbed TLS
# for Windows from Debian's own source package, builds libtalven.dll and the
# test suite with MinGW-w64 and runs the tests under Wine through CTest.
#
#   scripts/windows.sh
#   TALVEN_DEFAULT_KEY_FILE=/secure/place/default-key.hex scripts/windows.sh
#
# build-win/        the project's Windows build (bin/ holds the DLL and programs)
# build-win-deps/   mbed TLS and GoogleTest built for Windows, kept between runs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$SECONDS

# mbed TLS: the source package of the version that Debian ships for Linux.
mbedtls_pkg=mbedtls=2.28.3-1
mbedtls_files=(
    "a8bf91b5ffb40654efb0ebe0c962ac1e87b8eed5e104880982eaa70dd4bb33e3  mbedtls_2.28.3-1.dsc"
    "3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d  mbedtls_2.28.3.orig.tar.gz"
    "3e03c61f63c7bbcd0bf695b53e6663ab448cc2e15429cd67d0e4f32e699645a9  mbedtls_2.28.3-1.debian.tar.xz"
)
mbedtls_orig=mbedtls_2.28.3.orig.tar.gz

deps=$root/build-win-deps
build=$root/build-win
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=2

say() { echo "== windows [$((SECONDS - start)) s]: $*"; }

scripts/install-deps.sh build windows

# Identifies the compilers, so that a changed tool chain rebuilds the dependencies.
toolchain_id="$(x86_64-w64-mingw32-g++-posix --version | head -n1); $(sha256sum "$toolchain" | cut -c1-16)"

# ---- mbed TLS source package, verified --------------------------------------
fetch_mbedtls() {
    local dl=$deps/download
    if (cd "$dl" 2>/dev/null && printf '%s\n' "${mbedtls_files[@]}" | sha256sum --quiet -c - 2>/dev/null); then
        return
    fi
    say "fetching the source package $mbedtls_pkg"
    rm -rf "$dl"
    mkdir -p "$dl/apt/parts" "$dl/apt/lists/partial"
    # The system's own Debian package sources, as source entries, with lists
    # of their own (the system's package lists stay as they are).
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" } /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$f" >>"$dl/apt/parts/src.sources"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$dl/apt/parts/src.list"
    fi
    local apt=(apt-get -qq -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$dl/apt/parts"
               -o "Dir::State::Lists=$dl/apt/lists" -o "APT::Sandbox::User=root")
    # A source without source indexes only costs a warning: the package must
    # come from one that has them.
    "${apt[@]}" update || say "some package sources have no source index"
    # apt checks the files against the signed index; the pinned sums below make
    # sure that it is exactly this release.
    (cd "$dl" && "${apt[@]}" source --download-only "$mbedtls_pkg" >/dev/null)
    (cd "$dl" && printf '%s\n' "${mbedtls_files[@]}" | sha256sum --quiet -c -)
}

# ---- mbed TLS for Windows: the crypto library, static, default configuration --
build_mbedtls() {
    local prefix=$deps/mbedtls stamp="$mbedtls_pkg; $toolchain_id"
    if [[ -f $prefix/lib/libmbedcrypto.a && "$(cat "$prefix/stamp" 2>/dev/null)" == "$stamp" ]]; then
        return
    fi
    fetch_mbedtls
    say "building mbed TLS ($mbedtls_pkg) for Windows"
    rm -rf "$deps/mbedtls-src" "$deps/mbedtls-build" "$prefix"
    mkdir -p "$deps/mbedtls-src"
    # The tarball's top folder is not named after the version.
    tar -xzf "$deps/download/$mbedtls_orig" -C "$deps/mbedtls-src" --strip-components=1
    cmake -S "$deps/mbedtls-src" -B "$deps/mbedtls-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
        -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF >/dev/null
    cmake --build "$deps/mbedtls-build" --target mbedcrypto -j "$jobs" >/dev/null
    mkdir -p "$prefix/lib"
    cp -r "$deps/mbedtls-src/include" "$prefix/include"
    cp "$deps/mbedtls-build/library/libmbedcrypto.a" "$prefix/lib/"
    echo "$stamp" >"$prefix/stamp"
}

# ---- GoogleTest for Windows, from the sources that Debian ships ------------
build_googletest() {
    local prefix=$deps/googletest
    local stamp="googletest $(dpkg-query -W -f='${Version}' googletest); $toolchain_id"
    if [[ -f $prefix/lib/cmake/GTest/GTestConfig.cmake && "$(cat "$prefix/stamp" 2>/dev/null)" == "$stamp" ]]; then
        return
    fi
    say "building GoogleTest for Windows"
    rm -rf "$deps/googletest-build" "$prefix"
    cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$deps/googletest-build" -j "$jobs" >/dev/null
    cmake --install "$deps/googletest-build" >/dev/null
    echo "$stamp" >"$prefix/stamp"
}

build_mbedtls
build_googletest

# ---- libtalven.dll and the test suite ----------------------------------------
say "building libtalven.dll"
key_setting=()
if [[ -n ${TALVEN_DEFAULT_KEY_FILE:-} ]]; then
    key_setting=(-DTALVEN_DEFAULT_KEY_FILE="$TALVEN_DEFAULT_KEY_FILE")
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DTALVEN_BUILD_CLI=OFF "${key_setting[@]}" \
    -DMbedTLS_INCLUDE_DIR="$deps/mbedtls/include" \
    -DMbedTLS_CRYPTO_LIBRARY="$deps/mbedtls/lib/libmbedcrypto.a" \
    -DGTest_DIR="$deps/googletest/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs"

# ---- the tests under Wine ----------------------------------------------------
# One persistent, warmed-up Wine server for the whole run: each test program
# then starts in a fraction of a second. The prefix lives in the build folder
# (the same one that the build's emulator setting names).
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
timeout 300 wine cmd.exe /c exit >/dev/null 2>&1

say "running the tests under Wine"
ctest --test-dir "$build" --output-on-failure --timeout 120 -j "$jobs"

pe=$(x86_64-w64-mingw32-objdump -p "$build/bin/libtalven.dll")
say "exports of libtalven.dll:" $(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' <<<"$pe")
say "imports of libtalven.dll:" $(sed -n 's/^\s*DLL Name: //p' <<<"$pe")
say "done in $((SECONDS - start)) s"
