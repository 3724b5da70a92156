# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Decoded codes: one dataclass per kind, read from the device decoder's
result. Every acceptance rule lives in the decoder (the C code that firmware
compiles); nothing here judges a record."""

from __future__ import annotations

import ctypes
import datetime as _dt
from dataclasses import dataclass, field
from typing import Tuple, Union

from . import _native
from ._abi import (DEV_ERR_CALENDAR, DEV_OK, TYPE_ACCESS, TYPE_ID4, TYPE_ID7, TYPE_LIGHT,
                   TYPE_SETKEY, DevCode, DevDateTime, DevTime)
from .errors import DecodeError, ParamTypeError

__all__ = ["Id4Code", "Id7Code", "LightCode", "KeyChangeCode", "AccessCode", "Code"]


@dataclass(frozen=True)
class Id4Code:
    """A 4-byte identifier code."""

    ident: int


@dataclass(frozen=True)
class Id7Code:
    """A 7-byte identifier code; ``ident`` is the 56-bit identifier."""

    ident: int


@dataclass(frozen=True)
class LightCode:
    """A light configuration code: mode 1-3, level 0-2, value (0 outside mode 3)."""

    mode: int
    level: int
    value: int


@dataclass(frozen=True)
class KeyChangeCode:
    """A key-change code. ``key`` is the carried key in a ``bytearray`` that
    the caller may clear when done (``code.key[:] = bytes(16)``); it is left
    out of the repr."""

    key: bytearray = field(repr=False)


@dataclass(frozen=True)
class AccessCode:
    """An access code: the identifier word, the two date-times, the two times
    of day (all real calendar moments) and the four values."""

    ident: int
    datetime1: _dt.datetime
    datetime2: _dt.datetime
    time1: _dt.time
    time2: _dt.time
    values: Tuple[int, int, int, int]


Code = Union[Id4Code, Id7Code, LightCode, KeyChangeCode, AccessCode]


def _time(t: DevTime) -> _dt.time:
    return _dt.time(t.hour, t.minute, t.second)


def _datetime(d: DevDateTime) -> _dt.datetime:
    t = d.time
    return _dt.datetime(d.year, d.month, d.day, t.hour, t.minute, t.second)


def _text_bytes(text: object) -> bytes:
    if type(text) is str:
        # A character outside ASCII stays one (non-hex) character, so the
        # decoder reports the position and length that the caller sees.
        return text.encode("ascii", "replace")  # type: ignore[union-attr]
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    if isinstance(text, str):
        return str(text).encode("ascii", "replace")
    raise ParamTypeError(f"text: expected str or bytes, got {type(text).__name__}")


def decode_with(handle: object, text: object) -> Code:
    """Decode ``text`` with a native context keyed for decryption."""
    decoder = _native.decoder()
    raw = _text_bytes(text)
    code = DevCode()
    key = bytearray(16)
    reason = decoder.decode(handle, raw, len(raw), ctypes.byref(code),
                            (ctypes.c_char * 16).from_buffer(key))
    if reason != DEV_OK:
        raise DecodeError(reason, decoder.reason_text(reason).decode(), code.at)
    kind = code.type
    if kind == TYPE_ID4:
        return Id4Code(code.ident)
    if kind == TYPE_ID7:
        return Id7Code(code.id)
    if kind == TYPE_LIGHT:
        light = code.light
        return LightCode(light.mode, light.level, light.value)
    if kind == TYPE_SETKEY:
        return KeyChangeCode(key)
    assert kind == TYPE_ACCESS, kind
    a = code.access
    try:
        first, second = _datetime(a.datetime1), _datetime(a.datetime2)
    except ValueError:
        # Rule 12 accepts any year; a datetime holds 1-9999 only.
        raise DecodeError(DEV_ERR_CALENDAR, f"year {a.datetime1.year} or {a.datetime2.year} is "
                          "outside 1-9999, which datetime cannot hold") from None
    return AccessCode(code.ident, first, second, _time(a.time1), _time(a.time2), tuple(a.value))
