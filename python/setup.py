# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Builds the talven wheel: the pure-Python package with libtalven.so and the
device decoder (libtalven_decode.so) built by CMake from the source tree that
holds this folder, tagged py3-none-<platform> (one wheel for every CPython
3.9 or later on that platform). The sdist carries the parts of that tree the
build needs (in libtalven-src/), so that it builds the same wheel offline.

Environment:
  TALVEN_DEFAULT_KEY_FILE  the deployment's default key file (passed to CMake as
                           -DTALVEN_DEFAULT_KEY_FILE); without it the library is
                           built without a deployment key (Context.default()
                           raises NoDefaultKeyError until one is assigned)
  TALVEN_MBEDTLS_ROOT      a prefix with include/ and lib/libmbedcrypto.a: mbed TLS
                           built position-independent with its names hidden
                           (scripts/mbedtls-build.sh PREFIX 3.6 static-pic), linked
                           into libtalven.so; without it, the system's mbed TLS
  TALVEN_CMAKE_ARGS        further CMake arguments

The wheel is tagged manylinux_2_X_<arch> when its libraries need nothing from
the system but the C library (X: the newest glibc symbol version they use),
else linux_<arch>; the mbed TLS inside is named in the summary and in
talven.__mbedtls_version__.
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:  # setuptools 70.1 and later carry bdist_wheel themselves
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    from wheel.bdist_wheel import bdist_wheel

HERE = pathlib.Path(__file__).resolve().parent
# In a checkout the source tree is the folder around this one; in an sdist, the
# copy of its parts that the sdist carries.
EMBEDDED = HERE / "libtalven-src"
ROOT = EMBEDDED if EMBEDDED.is_dir() else HERE.parent
# What CMake reads to build the library and the decoder for the package.
SOURCE_PARTS = ("CMakeLists.txt", "LICENSE", "cmake", "include", "src", "device/talven_device.c",
                "device/talven_device.h", "python/CMakeLists.txt", "python/native")
NATIVE = ("libtalven.so", "libtalven_decode.so")
# What a manylinux wheel may need from the system: the C library and its loader.
SYSTEM_LIBRARIES = {"libc.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
ELF_MACHINES = {62: "x86_64", 183: "aarch64"}  # e_machine


def mbedtls_root() -> "pathlib.Path | None":
    root = os.environ.get("TALVEN_MBEDTLS_ROOT")
    return pathlib.Path(root).resolve() if root else None


def mbedtls_header_version(include: pathlib.Path) -> str:
    """The version that mbed TLS's headers under `include` name (3.x: in
    build_info.h, 2.28: in version.h)."""
    for header in ("build_info.h", "version.h"):
        path = include / "mbedtls" / header
        if path.is_file():
            found = re.search(r'^#define\s+MBEDTLS_VERSION_STRING\s+"([0-9.]+)"',
                              path.read_text(encoding="utf-8"), re.M)
            if found:
                return found.group(1)
    raise SystemExit(f"talven: no mbed TLS version in {include}")


def platform_tag(libraries: "list[pathlib.Path]") -> str:
    """manylinux_2_X_<arch> from the ELF files themselves: the machine, the
    libraries they need and the newest GLIBC_ symbol version among them;
    linux_<arch> when they need more than the C library."""
    with open(libraries[0], "rb") as f:
        head = f.read(20)
    arch = ELF_MACHINES[int.from_bytes(head[18:20], "little")]
    needed, newest = set(), (2, 0)
    for lib in libraries:
        dyn = subprocess.run(["readelf", "-d", "-W", str(lib)], check=True, capture_output=True,
                             text=True).stdout
        needed |= set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dyn))
        versions = subprocess.run(["readelf", "-V", "-W", str(lib)], check=True, capture_output=True,
                                  text=True).stdout
        for major, minor in re.findall(r"Name: GLIBC_(\d+)\.(\d+)", versions):
            newest = max(newest, (int(major), int(minor)))
    if needed - SYSTEM_LIBRARIES - set(NATIVE):
        return f"linux_{arch}"
    return f"manylinux_{newest[0]}_{newest[1]}_{arch}"


class build_native(build_py):
    """build_py, then CMake for the library and the decoder, copied into the package."""

    def run(self) -> None:
        super().run()
        if not (ROOT / "include" / "talven.h").is_file():
            raise SystemExit(f"talven: {ROOT} is not the libtalven source tree; build the wheel "
                             "from a checkout (pip install ./python) or from the sdist")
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
        else:  # a package that others install carries no deployment's key
            args.append("-DTALVEN_NO_DEPLOYMENT_KEY=ON")
        bundled = mbedtls_root()
        if bundled:
            args += [f"-DMbedTLS_INCLUDE_DIR={bundled / 'include'}",
                     f"-DMbedTLS_CRYPTO_LIBRARY={bundled / 'lib' / 'libmbedcrypto.a'}"]
        args += shlex.split(os.environ.get("TALVEN_CMAKE_ARGS", ""))
        subprocess.run(args, check=True)
        subprocess.run(["cmake", "--build", str(build), "--parallel", "--target", "talven",
                        "talven_decode"], check=True)
        target = pathlib.Path(self.build_lib) / "talven"
        for name in NATIVE:
            shutil.copy2(build / name, target / name)
        if bundled:
            # Linked in with its names hidden, mbed TLS cannot be asked at run
            # time: its version is written down here.
            version = mbedtls_header_version(bundled / "include")
            (target / "_build_info.py").write_text(
                "# SPDX-License-Identifier: Apache-2.0\n# Copyright 2026 The libtalven authors\n"
                f'"""Written by setup.py: what the wheel\'s libtalven.so was built with."""\n'
                f'MBEDTLS_VERSION = "{version}"\n', encoding="utf-8")


class sdist_with_sources(sdist):
    """The sdist, with the source tree's parts that the native build needs."""

    def make_release_tree(self, base_dir, files) -> None:  # type: ignore[no-untyped-def]
        super().make_release_tree(base_dir, files)
        into = pathlib.Path(base_dir) / "libtalven-src"
        for part in SOURCE_PARTS:
            source, target = ROOT / part, into / part
            target.parent.mkdir(parents=True, exist_ok=True)
            if source.is_dir():
                shutil.copytree(source, target, ignore=shutil.ignore_patterns("__pycache__"))
            else:
                shutil.copy2(source, target)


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
        build_py = self.get_finalized_command("build_py")
        package = pathlib.Path(build_py.build_lib) / "talven"
        return "py3", "none", platform_tag([package / name for name in NATIVE])


SUMMARY = "Encrypted device codes (PRSQ records) over the libtalven shared library"
_bundled = mbedtls_root()
if _bundled:
    SUMMARY += f"; carries mbed TLS {mbedtls_header_version(_bundled / 'include')}"

setup(distclass=NativeDistribution, description=SUMMARY,
      cmdclass={"build_py": build_native, "bdist_wheel": bdist_platform_wheel,
                "sdist": sdist_with_sources})
