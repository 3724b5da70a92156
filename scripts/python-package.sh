#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The Python package as users get it. Builds one wheel offline with Debian's
# Python (--no-build-isolation over Debian's setuptools and wheel; the wheel
# carries libtalven.so and the device decoder), lists its files, then installs
# that wheel with --no-index into a fresh virtual environment of every CPython
# 3.9 or later on the machine (Debian's and, where pyenv is there, each of its
# interpreters) and runs the package's tests in each against the installed
# copy with TALVEN_LIBRARY unset. Then the close() race tests under
# AddressSanitizer with the interpreter's allocator off (PYTHONMALLOC=malloc),
# and a brief run of the Python benchmark (timings reported, never judged).
#   TALVEN_CLOSE_ROUNDS=N   rounds of the close() race tests (default 200; 1000 under ASan)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
debian_python=/usr/bin/python3   # Debian's interpreter, whatever else is on PATH

scripts/install-deps.sh build test python
if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target talven talven_example >/dev/null
# The wheel's library takes the default key of build/, so that the C example
# built there makes the same default-key codes.
key_file=$(sed -n 's/^TALVEN_DEFAULT_KEY_FILE:FILEPATH=//p' build/CMakeCache.txt)
[[ -n $key_file ]] || key_file=$root/build/generated/random_default_key.hex
key_args=()
[[ -f $key_file ]] && key_args=("-DTALVEN_DEFAULT_KEY_FILE=$key_file") || key_file=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== wheel (offline, Debian's setuptools and wheel, no build isolation)"
rm -rf python/build python/*.egg-info   # pip builds in the tree it is given
TALVEN_DEFAULT_KEY_FILE=$key_file PIP_NO_INDEX=1 "$debian_python" -m pip wheel -q --no-deps \
    --no-build-isolation --no-cache-dir --disable-pip-version-check -w "$work/dist" ./python >/dev/null
rm -rf python/build python/*.egg-info
wheel=$(echo "$work"/dist/talven-*.whl)
[[ $(basename "$wheel") == talven-*-py3-none-linux_x86_64.whl ]] || { echo "unexpected wheel $wheel" >&2; exit 1; }
echo "$(basename "$wheel"):"
"$debian_python" - "$wheel" <<'PY'
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(f"  {info.file_size:>8}  {info.filename}")
PY

# Debian's pytest (pure Python) for interpreters that have none; hypothesis
# stays Debian's own, so the property test skips elsewhere.
pytest_path=$work/pytest-path
mkdir "$pytest_path"
for name in pytest _pytest pluggy iniconfig packaging attr attrs py py.py exceptiongroup tomli; do
    [[ -e /usr/lib/python3/dist-packages/$name ]] && ln -s "/usr/lib/python3/dist-packages/$name" "$pytest_path/"
done

# Every CPython on the machine: Debian's, the first python3 on PATH, pyenv's.
candidates=("$debian_python")
command -v python3 >/dev/null && candidates+=("$(command -v python3)")
if command -v pyenv >/dev/null; then
    for p in "$(pyenv root)"/versions/*/bin/python; do candidates+=("$p"); done
fi
declare -A seen=()
pythons=()
for p in "${candidates[@]}"; do
    real=$("$p" -c 'import os, sys; print(os.path.realpath(sys.executable))' 2>/dev/null) || continue
    [[ -n ${seen[$real]+x} ]] && continue
    seen[$real]=1
    if "$p" -c 'import platform, sys; sys.exit(not (platform.python_implementation() == "CPython" and sys.version_info >= (3, 9)))' 2>/dev/null; then
        pythons+=("$p")
    else
        echo "-- skipped $p ($("$p" --version 2>&1)): the package needs CPython 3.9 or later"
    fi
done

n=0
for p in "${pythons[@]}"; do
    n=$((n + 1))
    venv=$work/venv$n
    version=$("$p" -c 'import platform; print(platform.python_version())')
    echo "== CPython $version ($p): fresh venv, wheel with --no-index, tests against the installed copy"
    if [[ $p == "$debian_python" ]]; then
        "$p" -m venv --system-site-packages "$venv"   # Debian's pytest and hypothesis
        extra_path=
    else
        "$p" -m venv "$venv"
        extra_path=$pytest_path
    fi
    "$venv/bin/python" -m pip install -q --no-index --no-cache-dir --disable-pip-version-check "$wheel"
    (
        cd "$work"   # away from the sources: `import talven` must find the installed copy
        env -u TALVEN_LIBRARY PYTHONPATH="$extra_path" TALVEN_EXAMPLE="$root/build/examples/talven_example" \
            PYTHONDONTWRITEBYTECODE=1 "$venv/bin/python" - <<'PY'
import pathlib, talven
pkg = pathlib.Path(talven.__file__).parent
assert "site-packages" in str(pkg), pkg
assert pathlib.Path(talven.library_path) == pkg / "libtalven.so", talven.library_path
assert (pkg / "py.typed").is_file(), "py.typed not installed"
with talven.Context(bytes(range(16))) as ctx:
    assert isinstance(ctx.decode(ctx.id4(7)), talven.Id4Code)
print(f"talven {talven.__version__} from {pkg}")
PY
        env -u TALVEN_LIBRARY PYTHONPATH="$extra_path" TALVEN_EXAMPLE="$root/build/examples/talven_example" \
            PYTHONDONTWRITEBYTECODE=1 "$venv/bin/python" -m pytest -q -p no:cacheprovider -rs \
            "$root/python/tests" | tail -n 4
    )
done

echo "== close() races under AddressSanitizer (PYTHONMALLOC=malloc)"
cmake -S . -B build-pyasan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEN_SANITIZE=address \
    -DTALVEN_BUILD_PYTHON=ON -DTALVEN_BUILD_TESTS=OFF -DTALVEN_BUILD_CLI=OFF -DTALVEN_BUILD_BENCH=OFF \
    -DTALVEN_BUILD_EXAMPLES=OFF -DTALVEN_BUILD_DEVICE=OFF -DTALVEN_BUILD_STATIC=OFF -DTALVEN_INSTALL=OFF \
    "${key_args[@]}" >/dev/null
cmake --build build-pyasan --target talven talven_decode >/dev/null
LD_PRELOAD=$(gcc -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    PYTHONMALLOC=malloc TALVEN_LIBRARY=$root/build-pyasan/libtalven.so PYTHONPATH=$root/python \
    TALVEN_CLOSE_ROUNDS=${TALVEN_CLOSE_ROUNDS:-1000} PYTHONDONTWRITEBYTECODE=1 \
    "$debian_python" -m pytest -q -p no:cacheprovider "$root/python/tests/test_close_race.py" | tail -n 1

echo "== Python benchmark, brief (no verdict)"
"$debian_python" "$root/bench/python_bench.py" --library "$root/build/libtalven.so" --smoke
