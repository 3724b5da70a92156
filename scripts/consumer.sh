#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Installs the library into a staging prefix and uses it as an outside project
# would: examples/ built through the CMake package (shared and static) and
# through pkg-config, and the installed companion run from the prefix.
#   scripts/consumer.sh [BUILD_DIR]      (default: build, already built)
source "$(dirname "$0")/common.sh"
build=${1:-build}
stage="$build/stage"
out="$build/consumers"

rm -rf "$stage" "$out"
mkdir -p "$out"
cmake --install "$build" --prefix "$stage" >/dev/null
# A prefix of one's own receives no file that only the Debian packages carry.
if debian_only=$(find "$stage" -path '*/lintian/*' -o -name 'changelog.Debian.gz' -o -name copyright | grep .); then
    echo "consumer: Debian-only files installed into a plain prefix: $debian_only" >&2
    exit 1
fi

# first_line PROGRAM: runs it and prints its first line (the id4 code).
first_line() { "$@" | sed -n 1p; }
# not_shared PROGRAM: the program does not load libtalven.so.
not_shared() {
    if readelf -dW "$1" | grep -q 'NEEDED.*libtalven'; then
        echo "consumer: $1 needs libtalven.so" >&2
        exit 1
    fi
}

echo "-- consumer through find_package(talven CONFIG): talven::talven"
cmake -S examples -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$PWD/$stage" >/dev/null
cmake --build "$out/cmake" >/dev/null
first_line "$out/cmake/talven_example"

echo "-- consumer through find_package(talven CONFIG): talven::talven_static"
cmake -S examples -B "$out/static" -G Ninja -DCMAKE_PREFIX_PATH="$PWD/$stage" \
    -DTALVEN_EXAMPLE_STATIC=ON >/dev/null
cmake --build "$out/static" >/dev/null
not_shared "$out/static/talven_example"
first_line "$out/static/talven_example"

echo "-- consumer through pkg-config, run as README builds it (the library's folder as run path)"
pcdir=$PWD/$(dirname "$(find "$stage" -name talven.pc | head -n 1)")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror examples/make_codes.c -o "$out/pkgconfig_example" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs talven) \
    -Wl,-rpath,"$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir talven)"
env -u LD_LIBRARY_PATH "$out/pkgconfig_example" | sed -n 1p

echo "-- consumer through pkg-config, static library"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror examples/make_codes.c -o "$out/pkgconfig_static_example" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --static --cflags talven) \
    "$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir talven)/libtalven.a" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --static --libs-only-l talven | sed 's/-ltalven//')
not_shared "$out/pkgconfig_static_example"
first_line "$out/pkgconfig_static_example"

echo "-- the device decoder through pkg-config: talven-device alone, without mbed TLS"
device_program() {
    cat <<'EOF'
#include <string.h>
#include "talven_device.h"
#ifdef WITH_MBEDTLS
#include <mbedtls/aes.h>
#endif
/* Stands in for a device's AES engine: decrypts nothing. */
static int engine(void *cipher, const uint8_t in[16], uint8_t out[16])
{
    (void)cipher;
    memcpy(out, in, 16);
    return 0;
}
int main(void)
{
    char text[96];
    talven_dev_code code;
    memset(text, '0', sizeof text);
#ifdef WITH_MBEDTLS
    mbedtls_aes_context aes;
    static const unsigned char key[16];
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_dec(&aes, key, 128);
    (void)engine;
    int reason = talven_dev_decode(text, sizeof text, talven_dev_mbedtls_block, &aes, &code, NULL);
    mbedtls_aes_free(&aes);
#else
    int reason = talven_dev_decode(text, sizeof text, engine, NULL, &code, NULL);
#endif
    /* 96 zero digits never open to "PRSQ" */
    return reason == TALVEN_DEV_ERR_MAGIC ? 0 : 1;
}
EOF
}
device_libs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --libs talven-device)
if grep -q mbedcrypto <<<"$device_libs"; then
    echo "consumer: talven-device pulls in mbed TLS: $device_libs" >&2
    exit 1
fi
# shellcheck disable=SC2046
device_program | cc -std=c99 -Wall -Wextra -Werror -x c - -o "$out/device_alone" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs talven-device)
"$out/device_alone"
if readelf -dW "$out/device_alone" | grep -q 'NEEDED.*mbedcrypto'; then
    echo "consumer: the decoder alone needs mbed TLS" >&2
    exit 1
fi
echo "talven-device: $device_libs; the decoder refuses a code of zero digits (magic)"
# shellcheck disable=SC2046
device_program | cc -std=c99 -Wall -Wextra -Werror -DWITH_MBEDTLS -x c - -o "$out/device_mbedtls" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs talven-device-mbedtls)
"$out/device_mbedtls"
echo "talven-device-mbedtls: $(PKG_CONFIG_PATH="$pcdir" pkg-config --libs talven-device-mbedtls)"

echo "-- the installed companion, without LD_LIBRARY_PATH"
if [[ -x $stage/bin/talven ]]; then
    (unset LD_LIBRARY_PATH; "$stage/bin/talven" --help >/dev/null)
    (unset LD_LIBRARY_PATH; ldd "$stage/bin/talven") | grep 'libtalven.so'
else
    echo "(not built)"
fi
