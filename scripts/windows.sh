#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The Windows x64 build, end to end: installs what is missing, builds mbed TLS
# and the companion's libraries for Windows from Debian's own source packages,
# builds libtalven.dll, talven.exe and the test suite with MinGW-w64, packs the
# zip for operators, then runs the tests under Wine through CTest (the
# companion's suites through tests/cli_runner.sh, as on Linux) and compares
# talven.exe with the Linux companion. The zip and the signed MSI are made
# before any test runs (the MSI is installed under Wine first):
# a failing test fails the run, but never costs the zip.
#
#   scripts/windows.sh                 the default key of the Linux build in build/
#   scripts/windows.sh --zip-only      the DLL, talven.exe and the zip; no tests
#   scripts/windows.sh --msi-only      the zip and the signed MSI, installed and
#                                      uninstalled under Wine; no other tests
#   TALVEN_SIGN_PKCS12=release.p12 TALVEN_SIGN_PASSWORD_FILE=release.pass scripts/windows.sh
#                                      the MSI signed with the release's certificate
#   TALVEN_DEFAULT_KEY_FILE=/secure/place/default-key.hex scripts/windows.sh
#   TALVEN_TIMEOUT_FACTOR=3 scripts/windows.sh   hang guards three times as long
#
# build-win/        the project's Windows build (bin/ holds the DLL and programs),
#                   and talven-VERSION-windows-x64.zip
# build-win-deps/   mbed TLS, GoogleTest and the companion's libraries built for
#                   Windows, kept between runs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$SECONDS
zip_only= msi_only=
case ${1:-} in
    "") ;;
    --zip-only) zip_only=1 ;;
    --msi-only) msi_only=1 ;;
    *) echo "usage: scripts/windows.sh [--zip-only | --msi-only]" >&2; exit 2 ;;
esac
# Hang guards only, never a measure of speed: whole numbers of seconds times
# the factor that a loaded machine or CI sets (tests/cli_runner.sh reads it too).
factor=${TALVEN_TIMEOUT_FACTOR:-1}
[[ $factor =~ ^[1-9][0-9]*$ ]] || { echo "TALVEN_TIMEOUT_FACTOR: expected a whole number, got '$factor'" >&2; exit 2; }
export TALVEN_TIMEOUT_FACTOR=$factor

deps=$root/build-win-deps
build=$root/build-win
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=2

say() { echo "== windows [$((SECONDS - start)) s]: $*"; }

scripts/install-deps.sh build windows windows-cli

# Identifies the compilers, so that a changed tool chain rebuilds the dependencies.
toolchain_id="$(x86_64-w64-mingw32-g++-posix --version | head -n1); $(sha256sum "$toolchain" | cut -c1-16)"

# ---- mbed TLS for Windows: the crypto library, static ------------------------
# The default configuration with one change: the AES tables are constant data
# (MBEDTLS_AES_ROM_TABLES) instead of being filled in on the first key schedule,
# so that no table is written at run time.
mbedtls_options=(MBEDTLS_AES_ROM_TABLES)
build_mbedtls() {
    local prefix=$deps/mbedtls
    local stamp="$(scripts/mbedtls-source.sh --id); ${mbedtls_options[*]}; $toolchain_id"
    if [[ -f $prefix/lib/libmbedcrypto.a && "$(cat "$prefix/stamp" 2>/dev/null)" == "$stamp" ]]; then
        return
    fi
    say "building mbed TLS for Windows (${mbedtls_options[*]})"
    rm -rf "$deps/mbedtls-build" "$prefix"
    scripts/mbedtls-source.sh "$deps/mbedtls-src" "${mbedtls_options[@]}"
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

# ---- the companion's libraries for Windows, static ---------------------------
# libcsv, libqrencode, libpng, and for the sheets cairo (its PDF surface and
# FreeType fonts only) with pixman, freetype and fribidi, from Debian's source
# packages (scripts/windows-sources.sh), zlib from libz-mingw-w64-dev, CLI11 and nlohmann
# json as headers from their Debian packages; all in one prefix, rebuilt when
# a package or the tool chain changes.
mingw_root=/usr/x86_64-w64-mingw32
zlib_static=$mingw_root/lib/libz.a
build_companion_deps() {
    local prefix=$deps/companion
    local stamp n
    stamp="$(for n in libcsv qrencode libpng pixman freetype fribidi cairo; do scripts/windows-sources.sh --id $n; done)"
    stamp+="; $(dpkg-query -W -f='${Package} ${Version}; ' libz-mingw-w64-dev libcli11-dev nlohmann-json3-dev)"
    stamp+="; $toolchain_id"
    # and the steps below: a changed option rebuilds them too.
    stamp+="; $(declare -f build_companion_deps | sha256sum | cut -c1-16)"
    if [[ -f $prefix/lib/libcairo.a && "$(cat "$prefix/stamp" 2>/dev/null)" == "$stamp" ]]; then
        return
    fi
    say "building the companion's libraries for Windows"
    # Prints a step's output only when it fails.
    quiet() {
        local log
        log=$(mktemp)
        "$@" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
        rm -f "$log"
    }
    rm -rf "$prefix" "$deps/companion-build"
    mkdir -p "$prefix/include" "$prefix/lib" "$prefix/share/cmake"
    local src=$deps/companion-build/src bld=$deps/companion-build
    # Each with the tool chain's file, static, Release, installed into the prefix;
    # zlib is the static one (the package also has an import library).
    local cm=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
              -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix"
              -DZLIB_LIBRARY="$zlib_static" -DZLIB_INCLUDE_DIR="$mingw_root/include")

    # libcsv: one C file; it ships no build for Windows.
    scripts/windows-sources.sh libcsv "$src/libcsv"
    x86_64-w64-mingw32-gcc-posix -O2 -c "$src/libcsv/libcsv.c" -o "$bld/libcsv.o"
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libcsv.a" "$bld/libcsv.o"
    cp "$src/libcsv/csv.h" "$prefix/include/"

    scripts/windows-sources.sh qrencode "$src/qrencode"
    quiet cmake -S "$src/qrencode" -B "$bld/qrencode" "${cm[@]}" \
        -DWITH_TOOLS=NO -DWITH_TESTS=NO -DWITHOUT_PNG=YES -DBUILD_SHARED_LIBS=NO >/dev/null
    cmake --build "$bld/qrencode" -j "$jobs" >/dev/null
    cmake --install "$bld/qrencode" >/dev/null

    scripts/windows-sources.sh libpng "$src/libpng"
    quiet cmake -S "$src/libpng" -B "$bld/libpng" "${cm[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF >/dev/null
    cmake --build "$bld/libpng" -j "$jobs" >/dev/null
    cmake --install "$bld/libpng" >/dev/null

    # The sheets' libraries. freetype with CMake, with the system's zlib (its
    # own copy would clash with it on the link line) but no PNG glyphs and no
    # shaping; a pkg-config file for zlib lets its file and cairo's name it;
    # pixman, fribidi and cairo through their own configure scripts for the
    # cross compiler, their libraries only (no tests, tools or documents).
    # cairo draws nothing but its PDF surface, with fonts through FreeType:
    # no fontconfig, no native Windows surface or fonts, no PNG.
    mkdir -p "$prefix/lib/pkgconfig"
    printf 'Name: zlib\nDescription: zlib of libz-mingw-w64-dev\nVersion: %s\nLibs: -lz\n' \
        "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$mingw_root/include/zlib.h")" >"$prefix/lib/pkgconfig/zlib.pc"
    scripts/windows-sources.sh freetype "$src/freetype"
    quiet cmake -S "$src/freetype" -B "$bld/freetype" "${cm[@]}" -DBUILD_SHARED_LIBS=OFF \
        -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
    quiet cmake --build "$bld/freetype" -j "$jobs"
    quiet cmake --install "$bld/freetype"
    local ac=(--host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static
              CC=x86_64-w64-mingw32-gcc-posix PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=)
    # configure, then make and install in the library's folder, and the
    # pkg-config file from the top where that folder does not install it.
    autotools_lib() {
        local name=$1 dir=$2
        shift 2
        scripts/windows-sources.sh "$name" "$src/$name"
        mkdir -p "$bld/$name"
        (cd "$bld/$name" && quiet "$src/$name/configure" "${ac[@]}" "$@")
        quiet make -C "$bld/$name/$dir" -j "$jobs"
        quiet make -C "$bld/$name/$dir" install
        if grep -q '^install-pkgconfigDATA:' "$bld/$name/Makefile"; then
            quiet make -C "$bld/$name" install-pkgconfigDATA
        fi
    }
    autotools_lib pixman pixman --disable-gtk --disable-libpng --disable-openmp
    autotools_lib fribidi lib
    autotools_lib cairo src --enable-pdf --enable-ft --disable-fc --disable-png --disable-ps --disable-svg \
        --disable-script --disable-xlib --disable-xlib-xrender --disable-xcb --disable-win32 --disable-win32-font \
        --disable-gobject --disable-trace --disable-interpreter --disable-symbol-lookup --disable-full-testing
    rm -f "$prefix"/lib/*.la
    rm -rf "$prefix/share/man" "$prefix/share/gtk-doc" "$prefix/share/doc"

    # The header-only libraries with their CMake package files, which find the
    # headers relative to their own place; the host's include folder itself
    # never comes on a Windows include path.
    cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    rm -rf "$deps/companion-build"
    echo "$stamp" >"$prefix/stamp"
}

build_mbedtls
build_googletest
build_companion_deps

# ---- libtalven.dll and the test suite ----------------------------------------
# The default key: libtalven.dll makes the same default-key codes as the
# libtalven.so of this checkout. Unless TALVEN_DEFAULT_KEY_FILE names a key
# file, the key is that of the Linux tree build/: the file that it was
# configured with, or the key drawn for it. A Linux tree that has no key yet gets
# it drawn now, by the configure step's own code, and keeps it when configured.
linux_build=$root/build
key_file=${TALVEN_DEFAULT_KEY_FILE:-}
if [[ -z $key_file ]]; then
    key_file=$(sed -n 's/^TALVEN_DEFAULT_KEY_FILE:[A-Z]*=//p' "$linux_build/CMakeCache.txt" 2>/dev/null || true)
fi
if [[ -z $key_file ]]; then
    key_file=$linux_build/generated/random_default_key.hex
    if [[ ! -f $key_file ]]; then
        mkdir -p "$linux_build"
        (cd "$linux_build" && cmake -P "$root/cmake/DefaultKey.cmake" >/dev/null)
    fi
fi

say "building libtalven.dll and talven.exe (default key from $key_file)"
# The tests are asked for (ON), so that a missing dependency stops the build
# instead of skipping them; pkg-config and CMake look only in the Windows
# prefixes.
PKG_CONFIG_LIBDIR=$deps/companion/lib/pkgconfig \
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DTALVEN_BUILD_TESTS=ON -DTALVEN_BUILD_CLI=ON -DTALVEN_DEFAULT_KEY_FILE="$key_file" \
    -DCMAKE_FIND_ROOT_PATH="$deps/companion" -DZLIB_LIBRARY="$zlib_static" \
    -DMbedTLS_INCLUDE_DIR="$deps/mbedtls/include" \
    -DMbedTLS_CRYPTO_LIBRARY="$deps/mbedtls/lib/libmbedcrypto.a" \
    -DGTest_DIR="$deps/googletest/lib/cmake/GTest" >/dev/null
if [[ -n $zip_only$msi_only ]]; then
    cmake --build "$build" --target talven talven_cli -j "$jobs"
else
    cmake --build "$build" -j "$jobs"
fi
# The sheets' default font, which talven.exe looks for beside itself: DejaVu
# Sans from Debian's fonts-dejavu-core, with its licence.
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
cp "$dejavu" "$build/bin/"

# ---- the zip for operators -------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=talven-$version-windows-x64
rm -rf "$build/zip" "$build/$name.zip"
mkdir -p "$build/zip/$name"
cp "$build/bin/talven.exe" "$build/bin/libtalven.dll" "$build/bin/DejaVuSans.ttf" "$build/zip/$name/"
x86_64-w64-mingw32-strip "$build/zip/$name/talven.exe" "$build/zip/$name/libtalven.dll"
cp LICENSE "$build/zip/$name/LICENSE.txt"
cp docs/windows.md "$build/zip/$name/README-windows.md"
cp /usr/share/doc/fonts-dejavu-core/copyright "$build/zip/$name/DejaVuSans-LICENSE.txt"
(cd "$build/zip" && zip -q -X -r "../$name.zip" "$name")
say "$name.zip:" $(unzip -Z1 "$build/$name.zip" | grep -v '/$')
if [[ -n $zip_only ]]; then
    say "done in $((SECONDS - start)) s (the zip only, no tests)"
    exit 0
fi

# ---- the installer ---------------------------------------------------------------
# talven-VERSION-windows-x64.msi from cmake/windows/talven.wxs with the zip's
# files, the Path entry added to its Environment table (wixl has no element for
# it): "=-*" sets the system variable on install and removes our part on
# uninstall; "[~];" keeps what is there and puts the folder last. Signed with
# the release's certificate when TALVEN_SIGN_PKCS12 names its PKCS#12 file and
# TALVEN_SIGN_PASSWORD_FILE the file holding its password (verified against
# TALVEN_SIGN_CA_FILE, by default the system's authorities); otherwise with a
# test certificate made here, under a test authority made here, both thrown
# away with the build.
build_msi() {
    local msi=$build/$name.msi unsigned=$build/$name-unsigned.msi files=$build/zip/$name
    rm -f "$msi" "$unsigned"
    # wixl takes the files' paths relative to where it runs.
    (cd "$files" && wixl -a x64 -D Version="$version" -D Bin=. -D Doc=. -o "$unsigned" "$root/cmake/windows/talven.wxs")
    local idt
    idt=$(mktemp -d)
    printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\nPath\t=-*PATH\t[~];[INSTALLDIR]\tCompanion\n' \
        >"$idt/Environment.idt"
    msibuild "$unsigned" -i "$idt/Environment.idt"
    rm -rf "$idt"
    msibuild "$unsigned" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
    msibuild "$unsigned" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"

    local pkcs12=${TALVEN_SIGN_PKCS12:-} passfile=${TALVEN_SIGN_PASSWORD_FILE:-} ca=${TALVEN_SIGN_CA_FILE:-} test=
    if [[ -n $pkcs12 ]]; then
        [[ -n $passfile ]] || { echo "TALVEN_SIGN_PKCS12 needs TALVEN_SIGN_PASSWORD_FILE" >&2; exit 2; }
        ca=${ca:-/etc/ssl/certs/ca-certificates.crt}
        say "signing $name.msi with the certificate of $pkcs12"
    else
        test=$build/msi-test-signing
        rm -rf "$test"
        mkdir -m 700 "$test"
        (
            cd "$test"
            umask 077
            openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=talven test authority" \
                -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
                -keyout ca.key -out ca.pem 2>/dev/null
            openssl req -newkey rsa:3072 -nodes -subj "/CN=talven test signer" -keyout signer.key -out signer.csr 2>/dev/null
            printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
            openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
                -extfile signer.ext -out signer.pem 2>/dev/null
            openssl rand -hex 16 >password
            openssl pkcs12 -export -inkey signer.key -in signer.pem -passout file:password -out signer.p12
            rm -f ca.key signer.key signer.csr
        )
        pkcs12=$test/signer.p12 passfile=$test/password ca=$test/ca.pem
        say "signing $name.msi with a test certificate"
    fi
    osslsigncode sign -pkcs12 "$pkcs12" -readpass "$passfile" -h sha256 -n "talven $version" \
        -in "$unsigned" -out "$msi" >/dev/null
    rm -f "$unsigned"
    [[ -z ${test:-} ]] || rm -f "$test/signer.p12" "$test/password" # the test authority's certificate stays
    osslsigncode verify -CAfile "$ca" -in "$msi" >"$build/$name.msi.verify" 2>&1 ||
        { cat "$build/$name.msi.verify"; echo "$name.msi: the signature does not verify" >&2; exit 1; }
    # The check has teeth: one byte changed in the file's middle fails it.
    local tampered=$build/$name-tampered.msi size
    cp "$msi" "$tampered"
    size=$(stat -c %s "$tampered")
    printf '\x5a' | dd of="$tampered" bs=1 seek=$((size / 2)) conv=notrunc status=none
    if cmp -s "$msi" "$tampered"; then printf '\xa5' | dd of="$tampered" bs=1 seek=$((size / 2)) conv=notrunc status=none; fi
    if osslsigncode verify -CAfile "$ca" -in "$tampered" >/dev/null 2>&1; then
        echo "$name.msi: a changed copy still verifies" >&2
        exit 1
    fi
    rm -f "$tampered"
    say "$name.msi signed and verified: $(grep -m1 'Signature verification' "$build/$name.msi.verify")"
}

# Installs the MSI under Wine, runs talven.exe from its folder and through the
# system Path in a new process, uninstalls it and checks that the files and the
# Path entry are gone.
check_msi_under_wine() {
    local msi dir="$WINEPREFIX/drive_c/Program Files/talven" out env_key
    env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
    msi=$(winepath -w "$build/$name.msi")
    run_wine() { (cd "$build/zip" && timeout $((300 * factor)) wine "$@" 2>/dev/null | tr -d '\r'); }
    system_path() { run_wine reg query "$env_key" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
    # Wine's uninstall leaves the separator behind (";" at the end of the Path),
    # and Wine's cmd then runs nothing at all for a name found on the Path: the
    # Path is put back as it was before each check, so that reruns start clean.
    local path_before
    path_before=$(system_path)
    [[ -n $path_before ]] || { echo "no system Path in Wine's registry" >&2; exit 1; }
    say "installing $name.msi under Wine"
    run_wine msiexec /i "$msi" /qn
    [[ -f $dir/talven.exe && -f $dir/libtalven.dll && -f $dir/LICENSE.txt ]] ||
        { echo "msiexec /i: talven.exe, libtalven.dll or LICENSE.txt missing in $dir" >&2; exit 1; }
    out=$(run_wine 'C:\Program Files\talven\talven.exe' --version | head -n1)
    [[ $out == "talven $version" ]] || { echo "the installed talven.exe --version: '$out'" >&2; exit 1; }
    out=$(system_path)
    [[ $out == *';C:\Program Files\talven\' ]] || { echo "system Path after the install: '$out'" >&2; exit 1; }
    out=$(run_wine cmd /c talven --version | head -n1)
    [[ $out == "talven $version" ]] || { echo "talven --version through the Path in a new process: '$out'" >&2; exit 1; }
    say "installed: talven.exe --version from its folder and through the Path in a new process: $out"
    run_wine msiexec /x "$msi" /qn
    [[ ! -e $dir/talven.exe && ! -e $dir/libtalven.dll ]] || { echo "msiexec /x left files in $dir" >&2; exit 1; }
    out=$(system_path)
    [[ $out == "$path_before" || $out == "$path_before;" ]] ||
        { echo "system Path after the uninstall: '$out', before the install: '$path_before'" >&2; exit 1; }
    [[ $out == "$path_before" ]] || run_wine reg add "$env_key" /v PATH /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null
    say "uninstalled: the files and the Path entry are gone"
}
build_msi

# ---- the tests under Wine ----------------------------------------------------
# One persistent, warmed-up Wine server for the whole run: each test program
# then starts in a fraction of a second. The prefix lives in the build folder
# (the same one that the build's emulator setting names).
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
timeout $((300 * factor)) wine cmd.exe /c exit >/dev/null 2>&1

check_msi_under_wine
if [[ -n $msi_only ]]; then
    say "done in $((SECONDS - start)) s (the zip and the MSI, no other tests)"
    exit 0
fi

# The companion's suites keep their own guards (tests/cli_runner.sh); every
# other test program is stopped after 1500 s times the factor.
say "running the tests under Wine"
ctest --test-dir "$build" --output-on-failure --timeout $((1500 * factor)) -j "$jobs"

pe=$(x86_64-w64-mingw32-objdump -p "$build/bin/libtalven.dll")
say "exports of libtalven.dll:" $(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' <<<"$pe")
say "imports of libtalven.dll:" $(sed -n 's/^\s*DLL Name: //p' <<<"$pe")
say "imports of talven.exe:" $(x86_64-w64-mingw32-objdump -p "$build/bin/talven.exe" | sed -n 's/^\s*DLL Name: //p')

# ---- the same answers as the Linux companion ---------------------------------
# The Linux companion of build/, which has the same default key.
if [[ ! -x $linux_build/cli/talven ]]; then
    say "building the Linux companion in $linux_build"
    scripts/install-deps.sh cli
    cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_CLI=ON \
        -DTALVEN_DEFAULT_KEY_FILE="$key_file" >/dev/null
fi
cmake --build "$linux_build" --target talven_cli >/dev/null
say "talven.exe against the Linux companion"
bash tests/cli_differential.sh "$linux_build/cli/talven" "$build/bin/talven.exe"

say "done in $((SECONDS - start)) s; $name.zip packed before the tests"
