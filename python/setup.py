# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Builds the talven wheel: the pure-Python package with libtalven.so and the
device decoder (libtalven_decode.so) built by CMake from the source tree that
holds this folder, tagged py3-none-<platform> (one wheel for every CPython
3.9 or later on that platform).

Environment: TALVEN_DEFAULT_KEY_FILE names the deployment's default key file
(passed to CMake as -DTALVEN_DEFAULT_KEY_FILE); TALVEN_CMAKE_ARGS adds further
CMake arguments.
"""

import os
import pathlib
import shlex
import shutil
import subprocess
import sysconfig

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:  # setuptools 70.1 and later carry bdist_wheel themselves
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    from wheel.bdist_wheel import bdist_wheel

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
NATIVE = ("libtalven.so", "libtalven_decode.so")


class build_native(build_py):
    """build_py, then CMake for the library and the decoder, copied into the package."""

    def run(self) -> None:
        super().run()
        if not (ROOT / "include" / "talven.h").is_file():
            raise SystemExit(f"talven: {ROOT} is not the libtalven source tree; build the wheel "
                             "from a checkout (pip install ./python)")
        if shutil.which("cmake") is None:
            raise SystemExit("talven: the build needs CMake 3.21 or later, a C++ compiler and "
                             "mbed TLS 2.28 (Debian: apt install cmake g++ libmbedtls-dev)")
        build = pathlib.Path(self.build_lib).resolve().parent / "talven-native"
        args = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                "-DTALVEN_BUILD_PYTHON=ON", "-DTALVEN_BUILD_TESTS=OFF", "-DTALVEN_BUILD_CLI=OFF",
                "-DTALVEN_BUILD_BENCH=OFF", "-DTALVEN_BUILD_EXAMPLES=OFF",
                "-DTALVEN_BUILD_DEVICE=OFF", "-DTALVEN_BUILD_STATIC=OFF", "-DTALVEN_INSTALL=OFF"]
        key_file = os.environ.get("TALVEN_DEFAULT_KEY_FILE")
        if key_file:
            args.append(f"-DTALVEN_DEFAULT_KEY_FILE={os.path.abspath(key_file)}")
        args += shlex.split(os.environ.get("TALVEN_CMAKE_ARGS", ""))
        subprocess.run(args, check=True)
        subprocess.run(["cmake", "--build", str(build), "--parallel", "--target", "talven",
                        "talven_decode"], check=True)
        target = pathlib.Path(self.build_lib) / "talven"
        for name in NATIVE:
            shutil.copy2(build / name, target / name)


class NativeDistribution(Distribution):
    """Carries native code, so it installs into the platform's library folder."""

    def has_ext_modules(self) -> bool:
        return True


class bdist_platform_wheel(bdist_wheel):
    """Pure Python with native code loaded through ctypes: any CPython 3,
    this platform only."""

    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):  # type: ignore[no-untyped-def]
        return "py3", "none", sysconfig.get_platform().replace("-", "_").replace(".", "_")


setup(distclass=NativeDistribution, cmdclass={"build_py": build_native, "bdist_wheel": bdist_platform_wheel})
