# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Loading libtalven and declaring its exports for ctypes.

The library is looked for, in this order:

1. next to this package (``libtalven.so`` on Linux, ``libtalven.dll`` on
   Windows, in the package's own folder), for a package that ships its library;
2. the file named by the environment variable ``TALVEN_LIBRARY`` (or that name
   inside it, when it names a folder); when it is set and does not load, the
   import fails rather than falling back to another copy;
3. the system loader, by the library's name (on Windows also the folders of
   ``PATH``).

When none loads, importing the package raises :class:`LibraryNotFoundError`,
which lists every place that was tried and why each failed.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from typing import Any
from ctypes import POINTER, c_char_p, c_int, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

__all__ = ["LibraryNotFoundError", "UserAcc", "lib", "lib_held", "library_path"]

if sys.platform == "win32":
    LIBRARY_NAME = "libtalven.dll"
else:
    LIBRARY_NAME = "libtalven.so"

ENV_VAR = "TALVEN_LIBRARY"


class LibraryNotFoundError(ImportError):
    """libtalven could not be loaded; the message names every path tried."""

    def __init__(self, tried: list[tuple[str, str]]) -> None:
        lines = [f"  {where}: {why}" for where, why in tried]
        super().__init__(
            f"cannot load {LIBRARY_NAME}; tried, in order:\n" + "\n".join(lines)
            + f"\nInstall libtalven, put {LIBRARY_NAME} next to the talven package, "
            f"or set {ENV_VAR} to the library's path."
        )
        self.tried = tried


def _load() -> tuple[ctypes.CDLL, str]:
    # A full path loads exactly that file (on Windows, its folder is then
    # searched for the DLLs that it needs).
    tried: list[tuple[str, str]] = []

    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    if os.path.exists(beside):
        try:
            return ctypes.CDLL(beside), beside
        except OSError as exc:
            tried.append((beside, str(exc)))
    else:
        tried.append((beside, "no such file"))

    named = os.environ.get(ENV_VAR)
    if named:
        path = os.path.join(named, LIBRARY_NAME) if os.path.isdir(named) else named
        path = os.path.abspath(path)
        if not os.path.exists(path):
            tried.append((f"{ENV_VAR}={named}", f"no such file: {path}"))
            raise LibraryNotFoundError(tried)
        try:
            return ctypes.CDLL(path), path
        except OSError as exc:
            tried.append((f"{ENV_VAR}={named}", str(exc)))
            raise LibraryNotFoundError(tried) from None
    tried.append((ENV_VAR, "not set"))

    try:
        return ctypes.CDLL(LIBRARY_NAME), LIBRARY_NAME
    except OSError as exc:
        tried.append((f"system loader, {LIBRARY_NAME}", str(exc)))
    if sys.platform == "win32":
        # Since Python 3.8 the loader no longer searches PATH; find_library does.
        found = ctypes.util.find_library(LIBRARY_NAME)
        if found:
            try:
                return ctypes.CDLL(found), found
            except OSError as exc:
                tried.append((found, str(exc)))
        else:
            tried.append(("PATH", f"no {LIBRARY_NAME}"))
    raise LibraryNotFoundError(tried)


lib, library_path = _load()

# The same library again, called with the GIL held. A code takes well under a
# microsecond, less than handing the GIL to another thread and taking it back
# would cost; the block cipher calls over data of any length use `lib`, which
# lets other threads run meanwhile.
lib_held = ctypes.PyDLL(library_path)


class UserAcc(ctypes.Structure):
    """``qr_useracc``: four texts and four 16-bit values, 66 bytes."""

    _fields_ = [
        ("datetime1", ctypes.c_char * 20),
        ("datetime2", ctypes.c_char * 20),
        ("time1", ctypes.c_char * 9),
        ("time2", ctypes.c_char * 9),
        ("value1", c_uint16),
        ("value2", c_uint16),
        ("value3", c_uint16),
        ("value4", c_uint16),
    ]


_ctx = c_void_p
_bytes = c_char_p  # read-only bytes and writable ctypes buffers alike


def _proto(name: str, restype: object, *argtypes: object) -> None:
    for handle in (lib, lib_held):
        fn = getattr(handle, name)
        fn.restype = restype
        fn.argtypes = argtypes


_proto("qr_new_ctx", _ctx, _bytes)
_proto("qr_new_default_ctx", _ctx)
_proto("qr_set_ctx_key", c_int, _ctx, _bytes)
_proto("qr_delete_ctx", None, _ctx)
_proto("qr_code_encypt", c_int, _ctx, _bytes, _bytes)
_proto("qr_code_to_hex", None, _bytes, _bytes)
_proto("qr_GenId4", c_int, _ctx, c_uint32, _bytes)
_proto("qr_GenId7", c_int, _ctx, c_uint64, _bytes)
_proto("qr_GenLightConf", c_int, _ctx, c_uint8, c_uint16, c_uint8, _bytes)
_proto("qr_GenSetAesKey", c_int, _ctx, _bytes, _bytes)
_proto("qr_GenSetDefaultAesKey", c_int, _ctx, _bytes)
_proto("qr_GenAccess", c_int, _ctx, c_uint32, POINTER(UserAcc), _bytes)


def generator(name: str) -> Any:
    """A generator for the package's code path, called with the GIL held and
    with no argument types: converting each integer through its ctypes type
    costs more than the library's work. The callers check every argument
    first and pass only the context (a c_void_p), integers that fit their
    parameter (passed as a C int, which the calling conventions widen alike),
    a c_uint64 for a 64-bit parameter, bytes of the full size, ctypes buffers
    and byref() pointers."""
    fn = lib_held[name]  # indexing makes a function object of its own
    fn.restype = c_int
    return fn

_proto("aes_setkey_enc", c_int, _ctx, _bytes, c_int)
_proto("aes_setkey_dec", c_int, _ctx, _bytes, c_int)
_proto("aes_crypt_ecb", c_int, _ctx, c_int, _bytes, _bytes)
_proto("aes_crypt_cbc", c_int, _ctx, c_int, c_int, _bytes, _bytes, _bytes)
_proto("aes_crypt_cfb128", c_int, _ctx, c_int, c_int, POINTER(c_int), _bytes, _bytes, _bytes)

default_key_array = (c_uint8 * 16).in_dll(lib, "qr_default_key")
KEY_LEN: int = c_int.in_dll(lib, "QR_AES_KEY_LEN").value
