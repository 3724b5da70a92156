# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Argument checks shared by the classes: everything is checked here, in
Python, before it reaches the library, so no call hands it a short buffer or
an integer that its C type would silently cut. Every refusal is a
:class:`ParamError` (a :class:`ParamTypeError` for a wrong type) whose message
starts with the argument's name."""

from __future__ import annotations

import ctypes
import operator
from typing import NoReturn, Union

from ._abi import ERR_CRYPT, ERR_PARAM
from .errors import CryptError, KeyLengthError, ParamError, ParamTypeError, TalvenError

BytesLike = Union[bytes, bytearray, memoryview]
# What a c_char_p parameter takes: bytes, or a ctypes view of a caller's buffer.
KeyArg = Union[bytes, "ctypes.Array[ctypes.c_char]"]


def as_bytes(value: object, what: str) -> bytes:
    """``value`` as bytes (a copy unless it is bytes); ParamTypeError unless
    it is bytes-like."""
    if type(value) is bytes:
        return value
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise ParamTypeError(f"{what}: expected bytes-like, got {type(value).__name__}")


def key_arg(value: object, sizes: tuple, what: str) -> KeyArg:
    """A key for the library, without a Python copy of a writable buffer.

    ``bytes`` pass as they are. A ``bytearray`` or other writable, contiguous
    buffer is handed over as a ctypes view of its own memory, so the only
    copies of the key are the caller's buffer (which the caller may clear)
    and the library's key schedule (which it wipes). A read-only buffer
    other than bytes has to be copied into bytes."""
    if type(value) is bytes:
        if len(value) in sizes:
            return value
        raise _key_length(len(value), sizes, what)
    try:
        view = memoryview(value)  # type: ignore[arg-type]
    except TypeError:
        raise ParamTypeError(f"{what}: expected bytes-like, got {type(value).__name__}") from None
    n, readonly = view.nbytes, view.readonly
    view.release()
    if n not in sizes:
        raise _key_length(n, sizes, what)
    try:
        if readonly:
            return bytes(value)  # type: ignore[call-overload]
        return (ctypes.c_char * n).from_buffer(value)  # type: ignore[arg-type]
    except (BufferError, TypeError, ValueError):
        raise ParamError(f"{what}: expected a contiguous buffer of bytes") from None


def _key_length(n: int, sizes: tuple, what: str) -> KeyLengthError:
    accepted = " or ".join(str(s) for s in sizes)
    return KeyLengthError(f"{what}: expected {accepted} bytes, got {n}")


def key16(value: object, what: str) -> KeyArg:
    """A key of exactly 16 bytes (see :func:`key_arg`), or KeyLengthError."""
    return key_arg(value, (16,), what)


def sized(value: object, size: int, what: str, status: int = ERR_PARAM) -> bytes:
    """Bytes of exactly ``size``, or ParamError with ``status``."""
    data = as_bytes(value, what)
    if len(data) != size:
        raise ParamError(f"{what}: expected exactly {size} bytes, got {len(data)}", status)
    return data


def integer(value: object, what: str) -> int:
    """``value`` as an int (anything with ``__index__``), or ParamTypeError."""
    if isinstance(value, bool):  # True is an int to Python, never a number here
        raise ParamTypeError(f"{what}: expected an integer, got bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise ParamTypeError(f"{what}: expected an integer, got {type(value).__name__}") from None


def uint(value: object, bits: int, what: str) -> int:
    """An integer from 0 to 2**bits - 1, or ParamTypeError / ParamError."""
    number = integer(value, what)
    if not 0 <= number < 1 << bits:
        raise ParamError(f"{what}: expected a number from 0 to {(1 << bits) - 1}, got {number}")
    return number


def c_int_value(value: object, what: str, status: int = ERR_PARAM) -> int:
    """An integer that a C ``int`` holds, or ParamTypeError / ParamError."""
    number = integer(value, what)
    if not -(1 << 31) <= number < 1 << 31:
        raise ParamError(f"{what}: expected a number that a C int holds, got {number}", status)
    return number


def fail(status: int, what: str) -> NoReturn:
    """Raise the exception for a generator's nonzero status."""
    if status == ERR_PARAM:
        raise ParamError(f"{what}: an argument was rejected", status)
    if status == ERR_CRYPT:
        raise CryptError(f"{what}: sealing failed", status)
    raise TalvenError(f"{what}: the library returned status {status}", status)
