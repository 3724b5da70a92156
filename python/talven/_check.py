# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Argument checks shared by the classes: everything is checked here, in
Python, before it reaches the library, so no call hands it a short buffer or
an integer that its C type would silently cut."""

from __future__ import annotations

import operator
from typing import NoReturn, Union

from .errors import ERR_CRYPT, ERR_PARAM, CryptError, KeyLengthError, ParamError, TalvenError

BytesLike = Union[bytes, bytearray, memoryview]


def as_bytes(value: object, what: str) -> bytes:
    """``value`` as bytes; TypeError unless it is bytes-like."""
    if type(value) is bytes:
        return value
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{what} must be bytes-like, not {type(value).__name__}")


def key16(value: object, what: str) -> bytes:
    """A key of exactly 16 bytes, or KeyLengthError."""
    key = as_bytes(value, what)
    if len(key) != 16:
        raise KeyLengthError(f"{what} must be exactly 16 bytes, not {len(key)}")
    return key


def sized(value: object, size: int, what: str, status: int = ERR_PARAM) -> bytes:
    """Bytes of exactly ``size``, or ParamError with ``status``."""
    data = as_bytes(value, what)
    if len(data) != size:
        raise ParamError(f"{what} must be exactly {size} bytes, not {len(data)}", status)
    return data


def uint(value: object, bits: int, what: str) -> int:
    """An integer from 0 to 2**bits - 1, or TypeError / ParamError."""
    number = operator.index(value)  # type: ignore[arg-type]
    if not 0 <= number < 1 << bits:
        raise ParamError(f"{what} must be from 0 to {(1 << bits) - 1}, not {number}")
    return number


def c_int_value(value: object, what: str, status: int = ERR_PARAM) -> int:
    """An integer that a C ``int`` holds, or TypeError / ParamError."""
    number = operator.index(value)  # type: ignore[arg-type]
    if not -(1 << 31) <= number < 1 << 31:
        raise ParamError(f"{what} must fit a C int, not {number}", status)
    return number


def fail(status: int, what: str) -> NoReturn:
    """Raise the exception for a generator's nonzero status."""
    if status == ERR_PARAM:
        raise ParamError(f"{what}: an argument was rejected", status)
    if status == ERR_CRYPT:
        raise CryptError(f"{what}: sealing failed", status)
    raise TalvenError(f"{what}: the library returned status {status}", status)
