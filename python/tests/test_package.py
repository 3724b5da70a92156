# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""The package as a whole: version, typing marker and how it finds the library."""

from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys

import pytest

import talven
from conftest import SOURCE_DIR

PACKAGE_DIR = pathlib.Path(talven.__file__).resolve().parent


def test_version_is_the_libraries():
    header = (SOURCE_DIR / "include" / "talven.h").read_text(encoding="utf-8")
    parts = [re.search(rf"#define TALVEN_VERSION_{p}\s+(\d+)", header).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    assert talven.__version__ == ".".join(parts)
    pyproject = (SOURCE_DIR / "python" / "pyproject.toml").read_text(encoding="utf-8")
    assert f'\nversion = "{talven.__version__}"\n' in pyproject
    assert (PACKAGE_DIR / "py.typed").is_file()


def _import_with(env_value: str | None) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR.parent))
    env.pop("TALVEN_LIBRARY", None)
    if env_value is not None:
        env["TALVEN_LIBRARY"] = env_value
    code = "import talven; print(talven.library_path); print(talven.Context(bytes(16)).id4(1))"
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


@pytest.fixture
def loaded_from_env():
    beside = PACKAGE_DIR / os.path.basename(talven.library_path)
    if beside.exists():
        pytest.skip("this package carries its own library, which is found first")
    if not os.path.isabs(talven.library_path):
        pytest.skip("the library came from the system loader")
    return pathlib.Path(talven.library_path)


def test_library_from_a_folder_in_the_variable(loaded_from_env):
    run = _import_with(str(loaded_from_env.parent))
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == str(loaded_from_env)


def test_missing_library_names_every_path_tried(tmp_path, loaded_from_env):
    missing = tmp_path / "nowhere" / "libtalven.so"
    run = _import_with(str(missing))
    assert run.returncode != 0
    assert "LibraryNotFoundError" in run.stderr
    assert str(PACKAGE_DIR) in run.stderr       # next to the package
    assert str(missing) in run.stderr           # the variable
    # An explicit TALVEN_LIBRARY that fails is not replaced by another copy.
    assert "system loader" not in run.stderr
