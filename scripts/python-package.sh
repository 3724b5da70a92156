#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The Python package as a user gets it: installs it offline with Debian's Python
# and pip (--no-build-isolation, setuptools from Debian) into a throwaway
# virtual environment that sees the system's site packages, imports it, runs its
# tests against the installed copy, and checks that a library put beside the
# installed package is found without TALVEN_LIBRARY. Ends with a brief run of
# the Python benchmark (timings reported, never judged).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3   # Debian's interpreter, whatever else is on PATH

scripts/install-deps.sh build test python
if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target talven talven_example >/dev/null
lib=$root/build/libtalven.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r python "$work/src"   # pip builds in the tree it is given: keep ours clean
rm -rf "$work/src/build" "$work/src"/*.egg-info "$work/src/talven/libtalven".*
"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
echo "== pip install (offline, no build isolation)"
PIP_NO_INDEX=1 "$venv_python" -m pip install --no-build-isolation --no-cache-dir \
    --disable-pip-version-check -q "$work/src"

cd "$work"   # away from the sources: `import talven` must find the installed copy
echo "== import"
TALVEN_LIBRARY=$lib "$venv_python" - <<'PY'
import pathlib, talven
pkg = pathlib.Path(talven.__file__).parent
assert "site-packages" in str(pkg), pkg
assert (pkg / "py.typed").is_file(), "py.typed not installed"
with talven.Context.default() as ctx:
    code = ctx.id4(7)
assert len(code) == 96
print(f"talven {talven.__version__} from {pkg}, library {talven.library_path}")
PY

echo "== tests against the installed package"
TALVEN_LIBRARY=$lib TALVEN_EXAMPLE=$root/build/examples/talven_example PYTHONDONTWRITEBYTECODE=1 \
    "$venv_python" -m pytest -q -p no:cacheprovider "$root/python/tests"

echo "== the library beside the installed package"
pkg=$("$venv_python" -c 'import importlib.util, os; print(os.path.dirname(importlib.util.find_spec("talven").origin))')
cp "$lib" "$pkg/"
found=$(env -u TALVEN_LIBRARY "$venv_python" -c 'import talven; print(talven.library_path)')
[[ $found == "$pkg/libtalven.so" ]] || { echo "expected $pkg/libtalven.so, loaded $found" >&2; exit 1; }
echo "loaded $found"

echo "== Python benchmark, brief (no verdict)"
"$python" "$root/bench/python_bench.py" --library "$lib" --smoke
