# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""talven: encrypted device codes from Python, over the libtalven library.

Every code is a 48-byte record that starts with "PRSQ", sealed with
AES-128-CBC from a zero IV under the key of a :class:`Context`, and handed
back as 96 uppercase hexadecimal characters::

    import talven

    with talven.Context(bytes.fromhex("2B7E151628AED2A6ABF7158809CF4F3C")) as ctx:
        text = ctx.id4(7)
        ctx.decode(text)            # Id4Code(ident=7)

Arguments are checked here before they reach the library, access texts as
strictly as the companion checks them; a refused argument or a failure the
library reports raises a :class:`TalvenError`, and then nothing has been
written. :func:`decode` reads a code back through the device decoder.

Threads: the library keeps no state and takes no lock, and the package's
functions are safe to call from any thread. Codes may be made and decoded
from many threads with one :class:`Context`; each takes well under a
microsecond, so it runs with the GIL held, while :meth:`Aes.cbc` and
:meth:`Aes.cfb128` (data of any length) release it. Closing an object while
other threads use it is safe: calls in flight finish, later ones raise
``ValueError``. Re-keying must not overlap any other use, one :class:`Aes`
object must not be used by two threads at once (it carries a stream state),
and :data:`default_key` must not be assigned while :meth:`Context.default`
or :meth:`Context.default_key_change` runs.

The package loads the shared library when it is imported: from the path in
the environment variable ``TALVEN_LIBRARY``, else the copy inside the package
(a wheel carries one), else through the system loader (see
:data:`library_path`).
"""

import ctypes as _ctypes
import sys as _sys
import types as _types

from . import _native
from ._abi import (AES_ERR_BAD_INPUT, AES_ERR_INVALID_INPUT_LENGTH, AES_ERR_INVALID_KEY_LENGTH,
                   CODE_HEX_LEN, CODE_LEN, ERR_CRYPT, ERR_PARAM, OK)
from ._aes import DECRYPT, ENCRYPT, Aes
from ._check import key16 as _key16
from ._context import Context, decode, to_hex
from ._decode import AccessCode, Code, Id4Code, Id7Code, KeyChangeCode, LightCode
from ._native import LibraryNotFoundError
from .errors import (CryptError, DecodeError, KeyLengthError, NoDefaultKeyError, ParamError,
                     ParamTypeError, TalvenError)

__version__ = "0.1.0"
__mbedtls_version__ = _native.mbedtls_version
"""The version of the mbed TLS that the library runs with ("3.6.6"): the one
linked into a wheel's library, or the system's that the library loaded; None
when neither can be told."""

__all__ = [
    "Aes",
    "Context",
    "decode",
    "to_hex",
    "Code",
    "Id4Code",
    "Id7Code",
    "LightCode",
    "KeyChangeCode",
    "AccessCode",
    "TalvenError",
    "ParamError",
    "ParamTypeError",
    "KeyLengthError",
    "CryptError",
    "DecodeError",
    "NoDefaultKeyError",
    "LibraryNotFoundError",
    "default_key",
    "library_path",
    "KEY_LEN",
    "CODE_LEN",
    "CODE_HEX_LEN",
    "ENCRYPT",
    "DECRYPT",
    "OK",
    "ERR_PARAM",
    "ERR_CRYPT",
    "AES_ERR_INVALID_KEY_LENGTH",
    "AES_ERR_INVALID_INPUT_LENGTH",
    "AES_ERR_BAD_INPUT",
]

library_path: str = _native.library_path
"""The library file that was loaded (a bare name when the system loader found it)."""

KEY_LEN: int = _native.KEY_LEN
"""Bytes in every key of the code interface, read from the library (16)."""

default_key: bytes
"""The library's default key (``qr_default_key``), 16 bytes, readable and
assignable. Contexts made by :meth:`Context.default` and the codes of
:meth:`Context.default_key_change` use the bytes it holds at that moment;
contexts made earlier keep their key. Sixteen zero bytes mean a library
built without a deployment key. Not to be assigned while a call that reads
it runs in another thread."""


class _Module(_types.ModuleType):
    # Makes `talven.default_key` read and write the library's exported array,
    # and `dir(talven)` show the public names only.

    @property
    def default_key(self) -> bytes:
        return bytes(_native.default_key_array)

    @default_key.setter
    def default_key(self, key: bytes) -> None:
        _ctypes.memmove(_native.default_key_array, _key16(key, "default_key"), 16)

    def __dir__(self) -> list:
        return sorted(__all__ + ["__version__", "__mbedtls_version__"])


_sys.modules[__name__].__class__ = _Module
