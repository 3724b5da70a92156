# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""The package as a whole: version, constants and layouts against the headers,
public names, and how it finds the library."""

from __future__ import annotations

import ctypes
import os
import pathlib
import re
import subprocess
import sys

import pytest

import talven
from talven import _abi, _native
from conftest import SOURCE_DIR

PACKAGE_DIR = pathlib.Path(talven.__file__).resolve().parent


def defines(header: str) -> dict:
    text = (SOURCE_DIR / header).read_text(encoding="utf-8")
    found = {}
    for name, value in re.findall(r"^#define\s+(\w+)\s+(\(?-?(?:0x[0-9A-Fa-f]+|\d+)\)?)", text, re.M):
        found[name] = int(value.strip("()"), 0)
    return found


def test_version_is_the_libraries():
    d = defines("include/talven.h")
    assert talven.__version__ == f"{d['TALVEN_VERSION_MAJOR']}.{d['TALVEN_VERSION_MINOR']}." \
                                 f"{d['TALVEN_VERSION_PATCH']}"
    # The wheel's metadata takes it from the package, not from a copy.
    pyproject = (SOURCE_DIR / "python" / "pyproject.toml").read_text(encoding="utf-8")
    assert 'version = {attr = "talven.__version__"}' in pyproject
    assert 'license = {text = "Apache-2.0"}' in pyproject
    assert (PACKAGE_DIR / "py.typed").is_file()


def test_constants_equal_the_headers():
    lib, dev = defines("include/talven.h"), defines("device/talven_device.h")
    mine = {
        "QR_OK": _abi.OK, "QR_ERR_PARAM": _abi.ERR_PARAM, "QR_ERR_CRYPT": _abi.ERR_CRYPT,
        "QR_CODE_LEN": _abi.CODE_LEN, "QR_CODE_HEX_LEN": _abi.CODE_HEX_LEN,
        "QR_AES_DECRYPT": _abi.AES_DECRYPT, "QR_AES_ENCRYPT": _abi.AES_ENCRYPT,
        "QR_AES_ERR_INVALID_KEY_LENGTH": _abi.AES_ERR_INVALID_KEY_LENGTH,
        "QR_AES_ERR_INVALID_INPUT_LENGTH": _abi.AES_ERR_INVALID_INPUT_LENGTH,
        "QR_AES_ERR_BAD_INPUT": _abi.AES_ERR_BAD_INPUT,
    }
    assert mine == {name: lib[name] for name in mine}
    for kind in ("SETKEY", "LIGHT", "ID4", "ID7", "ACCESS"):
        assert getattr(_abi, f"TYPE_{kind}") == dev[f"TALVEN_DEV_TYPE_{kind}"] == lib[f"QR_TYPE_{kind}"]
    header = (SOURCE_DIR / "device" / "talven_device.h").read_text(encoding="utf-8")
    assert re.search(rf"TALVEN_DEV_ERR_CALENDAR = {_abi.DEV_ERR_CALENDAR}\b", header)
    assert _abi.KEY_LEN == talven.KEY_LEN == dev["TALVEN_DEV_KEY_LEN"]
    assert (talven.OK, talven.ERR_PARAM, talven.CODE_LEN) == (_abi.OK, _abi.ERR_PARAM, _abi.CODE_LEN)


@pytest.mark.parametrize("c_name, mine", [("qr_useracc", _abi.UserAcc), ("qr_configacc", _abi.ConfigAcc),
                                          ("qr_datetime", _abi.QrDateTime), ("qr_time", _abi.QrTime)])
def test_access_record_layouts_equal_the_header(c_name, mine):
    # The header states the layouts as compile-time checks: offsetof(T, f) == n.
    text = (SOURCE_DIR / "include" / "talven.h").read_text(encoding="utf-8")
    for field, offset in re.findall(rf"offsetof\({c_name}, (\w+)\) == (\d+)", text):
        assert getattr(mine, field).offset == int(offset), field
    size = re.search(rf"sizeof\({c_name}\) == (\d+)", text).group(1)
    assert ctypes.sizeof(mine) == int(size)


def test_decoder_result_layout_equals_the_decoders():
    lib = ctypes.PyDLL(_native.decoder().path)
    for name, mine in (("talven_py_code_size", ctypes.sizeof(_abi.DevCode)),
                       ("talven_py_out_size", ctypes.sizeof(_abi.DecodeOut)),
                       ("talven_py_out_key_offset", _abi.DecodeOut.key.offset)):
        fn = lib[name]
        fn.restype = ctypes.c_size_t
        assert fn() == mine, name


def test_public_names():
    assert sorted(dir(talven)) == sorted(talven.__all__ + ["__version__", "__mbedtls_version__"])
    for name in talven.__all__:
        assert hasattr(talven, name), name


def test_the_library_under_test_is_named():
    # Never a system copy found by name: the suite names the file it tests.
    assert os.path.isabs(talven.library_path)
    named = os.environ.get("TALVEN_LIBRARY")
    if named:
        assert os.path.samefile(talven.library_path, named)
    else:
        assert pathlib.Path(talven.library_path).parent == PACKAGE_DIR


def _import_with(env_value: str | None) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR.parent))
    env.pop("TALVEN_LIBRARY", None)
    if env_value is not None:
        env["TALVEN_LIBRARY"] = env_value
    code = "import talven; print(talven.library_path); print(talven.Context(bytes(16)).id4(1))"
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_variable_comes_before_the_bundled_copy(tmp_path):
    # A folder in the variable, and the variable taking precedence over a
    # copy inside the package (a copy of the package with one put there).
    pkg = tmp_path / "talven"
    pkg.mkdir()
    for f in PACKAGE_DIR.glob("*.py"):
        (pkg / f.name).write_bytes(f.read_bytes())
    real = pathlib.Path(talven.library_path)
    (pkg / real.name).write_bytes(real.read_bytes())
    other = tmp_path / "other"
    other.mkdir()
    (other / real.name).write_bytes(real.read_bytes())
    env = dict(os.environ, PYTHONPATH=str(tmp_path), TALVEN_LIBRARY=str(other))
    code = "import talven; print(talven.library_path)"
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(other / real.name)
    env.pop("TALVEN_LIBRARY")
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         cwd=tmp_path)
    assert run.stdout.strip() == str(pkg / real.name), run.stderr


def test_missing_library_names_every_path_tried(tmp_path):
    missing = tmp_path / "nowhere" / "libtalven.so"
    run = _import_with(str(missing))
    assert run.returncode != 0
    assert "LibraryNotFoundError" in run.stderr
    assert str(missing) in run.stderr
    # An explicit TALVEN_LIBRARY that fails is not replaced by another copy.
    assert "system loader" not in run.stderr and "bundled" not in run.stderr


def test_without_a_deployment_key_default_contexts_are_refused():
    talven.default_key = bytes(16)
    with pytest.raises(talven.NoDefaultKeyError) as info:
        talven.Context.default()
    assert str(info.value) == ("this library was built without a deployment key: build with "
                               "-DTALVEN_DEFAULT_KEY_FILE, or give a key")
    assert isinstance(info.value, talven.TalvenError)
    talven.default_key = bytes(15) + b"\x01"
    talven.Context.default().close()


def test_the_mbed_tls_it_runs_with_is_named():
    # Asked at run time where mbed TLS is a library of its own; written down
    # at build time where a wheel links it in with its names hidden.
    assert re.fullmatch(r"(2\.28|3\.6)\.\d+", talven.__mbedtls_version__ or ""), talven.__mbedtls_version__
