# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Loading libtalven and the device decoder, and declaring their exports.

The library is looked for, in this order:

1. the file named by the environment variable ``TALVEN_LIBRARY`` (or that
   name inside it, when it names a folder); when it is set and does not load,
   the import fails rather than falling back to another copy;
2. the copy bundled in the package's own folder (``libtalven.so`` on Linux,
   ``libtalven.dll`` on Windows), which a wheel carries;
3. the system loader, by the library's name (on Windows also the folders of
   ``PATH``), with a ``RuntimeWarning`` that names the file it loaded.

When none loads, importing the package raises :class:`LibraryNotFoundError`,
which lists every place that was tried and why each failed.

The device decoder (``libtalven_decode.so``) is loaded on the first decode:
from the folder of the library that was loaded, then from the package's
folder, then through the system loader.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import warnings
from typing import Any, List, Optional, Tuple
from ctypes import POINTER, c_char_p, c_int, c_size_t, c_uint8, c_void_p

from ._abi import ConfigAcc, DecodeOut, DevCode, UserAcc

if sys.platform == "win32":
    LIBRARY_NAME = "libtalven.dll"
    DECODER_NAME = "libtalven_decode.dll"
else:
    LIBRARY_NAME = "libtalven.so"
    DECODER_NAME = "libtalven_decode.so"

ENV_VAR = "TALVEN_LIBRARY"
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFoundError(ImportError):
    """libtalven (or its decoder) could not be loaded; the message names every
    path tried."""

    def __init__(self, tried: List[Tuple[str, str]], name: str = LIBRARY_NAME) -> None:
        lines = [f"  {where}: {why}" for where, why in tried]
        super().__init__(
            f"cannot load {name}; tried, in order:\n" + "\n".join(lines)
            + f"\nInstall the talven wheel (it carries {name}), or set {ENV_VAR} to the "
            f"library's path."
        )
        self.tried = tried


def _try(path: str, tried: List[Tuple[str, str]], where: Optional[str] = None) -> Optional[ctypes.CDLL]:
    # A full path loads exactly that file (on Windows, its folder is then
    # searched for the DLLs that it needs).
    if os.path.isabs(path) and not os.path.exists(path):
        tried.append((where or path, f"no such file: {path}"))
        return None
    try:
        return ctypes.CDLL(path)
    except OSError as exc:
        tried.append((where or path, str(exc)))
        return None


def _loaded_path(found: ctypes.CDLL) -> str:
    # The file that the system loader picked, from the address of one of its
    # exports (dladdr); its name when that cannot be told.
    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", c_char_p), ("dli_fbase", c_void_p),
                    ("dli_sname", c_char_p), ("dli_saddr", c_void_p)]

    try:
        dladdr = ctypes.CDLL(None).dladdr
        dladdr.restype, dladdr.argtypes = c_int, (c_void_p, POINTER(DlInfo))
        info = DlInfo()
        if dladdr(ctypes.cast(found.qr_new_ctx, c_void_p), ctypes.byref(info)) and info.dli_fname:
            return os.path.realpath(os.fsdecode(info.dli_fname))
    except Exception:  # no dladdr (Windows)
        pass
    return LIBRARY_NAME


def _warn_system_copy(found: ctypes.CDLL, path: Optional[str] = None) -> None:
    # Neither the copy the package carries nor the one the caller named: a
    # library of whatever version the loader's search order turned up.
    warnings.warn(
        f"talven: loaded {path or _loaded_path(found)}, which the system loader found: the "
        f"package carries no {LIBRARY_NAME} and {ENV_VAR} is not set",
        RuntimeWarning, stacklevel=2)


def _load() -> Tuple[ctypes.CDLL, str]:
    tried: List[Tuple[str, str]] = []

    named = os.environ.get(ENV_VAR)
    if named:
        path = os.path.join(named, LIBRARY_NAME) if os.path.isdir(named) else named
        path = os.path.abspath(path)
        found = _try(path, tried, f"{ENV_VAR}={named}")
        if found is None:
            raise LibraryNotFoundError(tried)
        return found, path
    tried.append((ENV_VAR, "not set"))

    bundled = os.path.join(PACKAGE_DIR, LIBRARY_NAME)
    found = _try(bundled, tried)
    if found is not None:
        return found, bundled

    found = _try(LIBRARY_NAME, tried, f"system loader, {LIBRARY_NAME}")
    if found is not None:
        _warn_system_copy(found)
        return found, LIBRARY_NAME
    if sys.platform == "win32":
        # Since Python 3.8 the loader no longer searches PATH; find_library does.
        on_path = ctypes.util.find_library(LIBRARY_NAME)
        if on_path:
            found = _try(on_path, tried)
            if found is not None:
                _warn_system_copy(found, on_path)
                return found, on_path
        else:
            tried.append(("PATH", f"no {LIBRARY_NAME}"))
    raise LibraryNotFoundError(tried)


lib, library_path = _load()

# The same library again, called with the GIL held. A code takes well under a
# microsecond, less than handing the GIL to another thread and taking it back
# would cost; the block cipher calls over data of any length use `lib`, which
# lets other threads run meanwhile.
lib_held = ctypes.PyDLL(library_path)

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
_proto("qr_useracc_to_configacc", c_int, POINTER(UserAcc), POINTER(ConfigAcc))
_proto("aes_setkey_enc", c_int, _ctx, _bytes, c_int)
_proto("aes_setkey_dec", c_int, _ctx, _bytes, c_int)
_proto("aes_crypt_ecb", c_int, _ctx, c_int, _bytes, _bytes)
_proto("aes_crypt_cbc", c_int, _ctx, c_int, c_int, _bytes, _bytes, _bytes)
_proto("aes_crypt_cfb128", c_int, _ctx, c_int, c_int, POINTER(c_int), _bytes, _bytes, _bytes)


def generator(name: str) -> Any:
    """A generator for the package's code path, called with the GIL held and
    with no argument types: converting each integer through its ctypes type
    costs more than the library's work. The callers check every argument
    first and pass only the context (a c_void_p), integers that fit their
    parameter (passed as a C int, which the calling conventions widen alike),
    a c_uint64 for a 64-bit parameter, bytes or ctypes buffers of the full
    size, and byref() pointers."""
    fn = lib_held[name]  # indexing makes a function object of its own
    fn.restype = c_int
    return fn


def _zeroize() -> Any:
    # mbed TLS's wipe, which the library uses for its own key copies; found
    # through the library's handle among the libraries it loaded.
    try:
        fn = lib_held.mbedtls_platform_zeroize
    except AttributeError:  # mbed TLS linked in with its names hidden
        return None
    fn.restype, fn.argtypes = None, (c_void_p, c_size_t)
    return fn


_platform_zeroize = _zeroize()


def wipe(buffer: Any) -> None:
    """Zero a ctypes buffer that held key bytes: the package's one wipe, over
    mbedtls_platform_zeroize where the library's mbed TLS offers it."""
    size = ctypes.sizeof(buffer)
    if _platform_zeroize is not None:
        _platform_zeroize(ctypes.addressof(buffer), size)
    else:
        ctypes.memset(buffer, 0, size)


def _mbedtls_version() -> Optional[str]:
    # The mbed TLS that the library runs with: asked at run time where it is a
    # library of its own, else what the wheel's build linked in (its names
    # hidden) and wrote down; None in a source tree without either.
    buf = ctypes.create_string_buffer(18)
    try:
        fn = lib_held.mbedtls_version_get_string
    except AttributeError:
        try:
            from ._build_info import MBEDTLS_VERSION  # type: ignore[import-not-found]
        except ImportError:
            return None
        return str(MBEDTLS_VERSION)
    fn.restype, fn.argtypes = None, (c_char_p,)
    fn(buf)
    return buf.value.decode("ascii")


mbedtls_version = _mbedtls_version()

default_key_array = (c_uint8 * 16).in_dll(lib, "qr_default_key")
# The same 16 bytes, as a buffer that the c_char_p parameters take.
default_key_chars = (ctypes.c_char * 16).from_address(ctypes.addressof(default_key_array))
KEY_LEN: int = c_int.in_dll(lib, "QR_AES_KEY_LEN").value


class Decoder:
    """The device decoder's entry points."""

    def __init__(self, decode: Any, reason_text: Any, path: str) -> None:
        self.decode = decode              # talven_py_decode, GIL held
        self.reason_text = reason_text    # talven_dev_reason_text
        self.path = path


_decoder: Optional[Decoder] = None


def decoder() -> Decoder:
    """The device decoder, loaded on first use."""
    global _decoder
    if _decoder is not None:
        return _decoder
    tried: List[Tuple[str, str]] = []
    places = []
    if os.path.isabs(library_path):
        places.append(os.path.join(os.path.dirname(library_path), DECODER_NAME))
    places.append(os.path.join(PACKAGE_DIR, DECODER_NAME))
    found = None
    for path in dict.fromkeys(places):
        found = _try(path, tried)
        if found is not None:
            break
    else:
        found = _try(DECODER_NAME, tried, f"system loader, {DECODER_NAME}")
    if found is None:
        raise LibraryNotFoundError(tried, DECODER_NAME)
    held = ctypes.PyDLL(found._name)
    for name, mine in (("talven_py_code_size", ctypes.sizeof(DevCode)),
                       ("talven_py_out_size", ctypes.sizeof(DecodeOut)),
                       ("talven_py_out_key_offset", DecodeOut.key.offset)):
        size = held[name]
        size.restype, size.argtypes = c_size_t, ()
        if size() != mine:
            raise ImportError(f"{found._name}: {name}() is {size()}, the package expects {mine}")
    text = held.talven_dev_reason_text
    text.restype, text.argtypes = c_char_p, (c_int,)
    # As the generators: no argument types; the caller passes a c_void_p,
    # bytes, an int (the length, at most 65536) and a byref() pointer.
    fn = held["talven_py_decode"]
    fn.restype = c_int
    _decoder = Decoder(fn, text, found._name)
    return _decoder
