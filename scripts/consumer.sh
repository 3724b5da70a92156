#!/usr/bin/env bash
# Installs the library into a staging prefix and builds examples/ against it as an
# outside project would: once through the CMake package, once through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
stage="$build/stage"

rm -rf "$stage" "$build/consumer-cmake" "$build/consumer-pkgconfig"
cmake --install "$build" --prefix "$stage" >/dev/null
libdir=$(dirname "$(find "$stage" -name 'libtalven.so' | head -n 1)")
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

echo "-- consumer through find_package(talven CONFIG)"
cmake -S examples -B "$build/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$PWD/$stage" >/dev/null
cmake --build "$build/consumer-cmake" >/dev/null
"$build/consumer-cmake/talven_example" | sed -n 1p

echo "-- consumer through pkg-config"
mkdir -p "$build/consumer-pkgconfig"
pcdir=$(dirname "$(find "$stage" -name talven.pc | head -n 1)")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror examples/make_codes.c -o "$build/consumer-pkgconfig/talven_example" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs talven)
"$build/consumer-pkgconfig/talven_example" | sed -n 1p
