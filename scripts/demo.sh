#!/usr/bin/env bash
# Installs what is missing, builds the library and its companion, and makes codes:
# the example program's list, then one code as text and as a QR code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test cli
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
echo
./build/examples/talven_example
echo
echo "A 4-byte identifier code (id 7) under this build's default key:"
./build/cli/talven id4 7 --default-key --format qr
