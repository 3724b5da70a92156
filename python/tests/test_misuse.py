# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Misuse from plain Python never crashes the interpreter or costs what the
caller did not ask for: set_key while another thread runs cbc on the same
object, decoding text far longer than any code, and a library that only the
system loader found."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

import talven
from conftest import SAMPLE_KEY

PACKAGE_DIR = pathlib.Path(talven.__file__).resolve().parent


def run_python(code: str, env: dict, timeout: float = 120) -> subprocess.CompletedProcess:
    factor = float(os.environ.get("TALVEN_TIMEOUT_FACTOR", "1"))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=timeout * factor)


def test_set_key_while_cbc_runs_in_another_thread_is_refused_not_a_crash():
    # In a child: a crash there is a failed assertion here, with its signal.
    # Keys of alternating length change the number of rounds under the
    # running cbc, which then reads past the schedule it was given.
    code = """
        import threading, talven
        aes = talven.Aes(bytes(16))
        data = bytes(1 << 22)
        stop = threading.Event()
        refused = {"set_key": 0, "cbc": 0}

        def crypt():
            while not stop.is_set():
                try:
                    aes.cbc(data)
                except RuntimeError:
                    refused["cbc"] += 1

        threads = [threading.Thread(target=crypt) for _ in range(2)]
        for t in threads:
            t.start()
        for i in range(3000):
            try:
                aes.set_key(bytes(32) if i % 2 else bytes(16))
            except RuntimeError as exc:
                assert "another call" in str(exc), exc
                refused["set_key"] += 1
        stop.set()
        for t in threads:
            t.join()
        assert refused["set_key"] > 0, refused
        print("ok", refused)
    """
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(PACKAGE_DIR.parent), env.get("PYTHONPATH", "")])
    result = run_python(code, env)
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    assert result.stdout.startswith("ok"), result.stdout


def test_set_key_alone_still_rekeys():
    aes = talven.Aes(bytes(16))
    before = aes.ecb(bytes(16))
    aes.set_key(SAMPLE_KEY)
    assert aes.ecb(bytes(16)) != before


@pytest.mark.parametrize("kind", [str, bytes])
def test_decode_of_text_far_over_64_kib_is_refused_without_copying_it(kind):
    text = "A" * (16 << 20)
    text = text if kind is str else text.encode()
    with talven.Context(SAMPLE_KEY) as ctx:
        tracemalloc.start()
        try:
            with pytest.raises(talven.DecodeError):
                ctx.decode(text)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    # The text's 16 MiB encoded (or copied) whole would show here.
    assert peak < 1 << 20, peak


def test_a_library_found_only_by_the_system_loader_draws_one_warning_naming_it(tmp_path):
    library = pathlib.Path(talven._native.library_path)
    if not library.is_absolute() or sys.platform == "win32":
        pytest.skip("needs the library's own path (a Linux build or install)")
    # The package without a bundled copy, TALVEN_LIBRARY unset, the library's
    # folder on the loader's search path.
    shutil.copytree(PACKAGE_DIR, tmp_path / "talven",
                    ignore=shutil.ignore_patterns("*.so", "*.dll", "__pycache__"))
    env = {k: v for k, v in os.environ.items() if k != "TALVEN_LIBRARY"}
    env["PYTHONPATH"] = str(tmp_path)
    env["LD_LIBRARY_PATH"] = str(library.parent)
    code = """
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import talven
            import talven._native
            talven.Context.default().close()
        print(talven._native.library_path)
        for w in caught:
            print(w.category.__name__, w.message)
    """
    result = run_python(code, env)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "libtalven.so"
    warned = [line for line in lines[1:] if "system loader" in line]
    assert len(warned) == 1, lines
    assert warned[0].startswith("RuntimeWarning") and str(library.resolve()) in warned[0]
