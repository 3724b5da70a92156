#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The wheel that needs only the C library: mbed TLS 3.6 built from Debian 13's
# source package, position-independent with its names hidden
# (scripts/mbedtls-build.sh, kept in build-deps/), linked into the wheel's
# libtalven.so; the wheel built offline without a deployment key, checked
# (scripts/check-wheel.sh: needed libraries, exports, manylinux tag), then
# installed into a minimal Debian 12 root (debootstrap --variant=minbase with
# python3 and nothing else: no mbed TLS) and smoke-tested there through chroot
# (python/smoke.py: every kind of code against the vectors, decoding). The
# sdist must build the same wheel offline, byte for byte.
#
# The root is made once and kept in build-wheel-root/ (a stamp names what it
# was made from); the wheel lands in build-wheel/dist/.
#   TALVEN_WHEEL_ROOT=DIR   another folder for the root
source "$(dirname "$0")/common.sh"
root=$PWD
scripts/install-deps.sh build python wheel
[[ $(id -u) -eq 0 ]] || { echo "wheel: debootstrap and chroot need root" >&2; exit 1; }

mbedtls=$root/build-deps/mbedtls36-pic
scripts/mbedtls-build.sh "$mbedtls" 3.6 static-pic

echo "== wheel (offline, no deployment key, mbed TLS $(sed -n 's/^#define MBEDTLS_VERSION_STRING *"\(.*\)"/\1/p' \
    "$mbedtls/include/mbedtls/build_info.h") linked in)"
rm -rf build-wheel python/build python/*.egg-info
env -u TALVEN_DEFAULT_KEY_FILE TALVEN_MBEDTLS_ROOT="$mbedtls" PIP_NO_INDEX=1 \
    /usr/bin/python3 -m pip wheel -q --no-deps --no-build-isolation --no-cache-dir --disable-pip-version-check \
    -w build-wheel/dist ./python >/dev/null
rm -rf python/build python/*.egg-info
wheel=$(echo build-wheel/dist/talven-*.whl)
echo "$(basename "$wheel")"
scripts/check-wheel.sh "$wheel"

# The sdist, unpacked elsewhere, builds the same wheel offline: the same name
# (so the same tag) and the same files, byte for byte.
echo "== the same wheel from the sdist (offline)"
rm -rf build-wheel/sdist build-wheel/from-sdist
(cd python && env -u TALVEN_DEFAULT_KEY_FILE /usr/bin/python3 setup.py -q sdist -d ../build-wheel/sdist >/dev/null 2>&1) ||
    { echo "wheel: the sdist was not made" >&2; exit 1; }
rm -rf python/*.egg-info
sdist=$(echo build-wheel/sdist/talven-*.tar.gz)
echo "$(basename "$sdist")"
mkdir -p build-wheel/from-sdist
tar -xzf "$sdist" -C build-wheel/from-sdist
env -u TALVEN_DEFAULT_KEY_FILE TALVEN_MBEDTLS_ROOT="$mbedtls" PIP_NO_INDEX=1 \
    /usr/bin/python3 -m pip wheel -q --no-deps --no-build-isolation --no-cache-dir --disable-pip-version-check \
    -w build-wheel/from-sdist/dist build-wheel/from-sdist/talven-*/ >/dev/null
again=$(echo build-wheel/from-sdist/dist/talven-*.whl)
[[ $(basename "$again") == "$(basename "$wheel")" ]] ||
    { echo "wheel: the sdist built $(basename "$again"), not $(basename "$wheel")" >&2; exit 1; }
/usr/bin/python3 - "$wheel" "$again" <<'PY'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
# RECORD lists each file's hash: equal RECORDs and equal files mean one wheel.
names = sorted(n for n in a.namelist())
if names != sorted(b.namelist()):
    sys.exit(f"wheel: the sdist's wheel holds other files: {sorted(set(names) ^ set(b.namelist()))}")
differ = [n for n in names if a.read(n) != b.read(n)]
if differ:
    sys.exit(f"wheel: the sdist's wheel differs in {differ}")
print(f"{len(names)} files, identical")
PY

# ---- the minimal root ------------------------------------------------------
chroot_dir=${TALVEN_WHEEL_ROOT:-$root/build-wheel-root}
scripts/minimal-root.sh "$chroot_dir"
if chroot "$chroot_dir" dpkg-query -W -f='${Package}\n' 2>/dev/null | grep -q mbed; then
    echo "wheel: the minimal root holds mbed TLS" >&2; exit 1
fi

# The wheel installed into the root's Python (the root has no pip: this
# machine's pip installs it there), with the test's files beside it.
pyver=$(chroot "$chroot_dir" /usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
site=/usr/local/lib/python$pyver/dist-packages
rm -rf "$chroot_dir$site" "$chroot_dir/tmp/talven-smoke"
mkdir -p "$chroot_dir$site" "$chroot_dir/tmp/talven-smoke"
/usr/bin/python3 -m pip install -q --no-index --no-deps --no-cache-dir --disable-pip-version-check --root-user-action=ignore \
    --target "$chroot_dir$site" "$wheel"
cp python/smoke.py docs/vectors.json "$chroot_dir/tmp/talven-smoke/"
echo "== smoke test in the minimal root (chroot; $(chroot "$chroot_dir" /usr/bin/python3 --version))"
chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 /tmp/talven-smoke/smoke.py /tmp/talven-smoke/vectors.json
rm -rf "$chroot_dir/tmp/talven-smoke"
