# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Decoded codes: one dataclass per kind, read from the device decoder's
result. Every acceptance rule lives in the decoder (the C code that firmware
compiles); nothing here judges a record."""

from __future__ import annotations

import ctypes
import hashlib as _hashlib
import datetime as _dt
import struct as _struct
import threading
from dataclasses import dataclass, field
from typing import Any, List, Optional, Tuple, Union

from . import _native
from ._abi import (DEV_ERR_CALENDAR, TYPE_ACCESS, TYPE_ID4, TYPE_ID7, TYPE_LIGHT, TYPE_SETKEY,
                   DecodeOut, DevCode)
from ._handle import _free as _free_pair
from .errors import DecodeError, ParamTypeError

__all__ = ["Id4Code", "Id7Code", "LightCode", "KeyChangeCode", "AccessCode", "Code"]


@dataclass
class Id4Code:
    """A 4-byte identifier code."""

    ident: int


@dataclass
class Id7Code:
    """A 7-byte identifier code; ``ident`` is the 56-bit identifier."""

    ident: int


@dataclass
class LightCode:
    """A light configuration code: mode 1-3, level 0-2, value (0 outside mode 3)."""

    mode: int
    level: int
    value: int


@dataclass
class KeyChangeCode:
    """A key-change code. ``key`` is the carried key in a ``bytearray`` that
    the caller may clear when done (``code.key[:] = bytes(16)``). The repr
    shows only its fingerprint, as the companion does: ``sha256:`` and the
    first 8 hex digits of the key's SHA-256."""

    key: bytearray = field(repr=False)

    @property
    def fingerprint(self) -> str:
        return "sha256:" + _hashlib.sha256(bytes(self.key)).hexdigest()[:8]

    def __repr__(self) -> str:
        return f"KeyChangeCode(key={self.fingerprint!r})"


@dataclass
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


def _flat(cls: Any, base: int = 0) -> List[Tuple[int, Any]]:
    # (offset, ctypes type) of every scalar in a ctypes structure, nested
    # structures and arrays opened, in the order of the fields.
    out: List[Tuple[int, Any]] = []
    for name, kind in cls._fields_:
        offset = base + getattr(cls, name).offset
        if issubclass(kind, ctypes.Structure):
            out += _flat(kind, offset)
        elif issubclass(kind, ctypes.Array):
            size = ctypes.sizeof(kind._type_)
            out += [(offset + i * size, kind._type_) for i in range(kind._length_)]
        else:
            out.append((offset, kind))
    return out


def _unpacker(cls: Any) -> Any:
    # One struct call reads the whole result: its form follows from the
    # ctypes definition, so the layout stays written once.
    letters = {ctypes.c_uint8: "B", ctypes.c_uint16: "H", ctypes.c_uint32: "I",
               ctypes.c_uint64: "Q"}
    form, at = "=", 0
    for offset, kind in _flat(cls):
        form += "x" * (offset - at) + letters[kind]
        at = offset + ctypes.sizeof(kind)
    form += "x" * (ctypes.sizeof(cls) - at)
    packer = _struct.Struct(form)
    assert packer.size == ctypes.sizeof(cls)
    return packer.unpack_from


_unpack = _unpacker(DevCode)
# Positions in the unpacked tuple: type, len, at, ident, id, light (3),
# datetime1 (6), datetime2 (6), time1 (3), time2 (3), values (4).
_TYPE, _AT, _IDENT, _ID, _LIGHT, _DT1, _DT2, _T1, _T2, _VALUES = 0, 2, 3, 4, 5, 8, 14, 20, 23, 26


class _PerThread(threading.local):
    # Each thread decodes into a buffer of its own: another thread may run
    # between the decoder's call and the reading of its result.
    def __init__(self) -> None:
        self.out = DecodeOut()
        self.out_ref = ctypes.byref(self.out)
        self.key = (ctypes.c_char * 16).from_buffer(self.out, DecodeOut.key.offset)


_local = _PerThread()
_LINE_END = (b"\n", b"\r")
_decoder: Optional[_native.Decoder] = None
_datetime = _dt.datetime
_time = _dt.time
_free = _free_pair


def _text_bytes(text: object) -> bytes:
    if isinstance(text, str):
        # A character outside ASCII stays one (non-hex) character, so the
        # decoder reports the position and length that the caller sees.
        return text.encode("ascii", "replace")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise ParamTypeError(f"text: expected str or bytes, got {type(text).__name__}")


def decoder() -> _native.Decoder:
    """The device decoder, loaded on the first decode."""
    global _decoder
    if _decoder is None:
        _decoder = _native.decoder()
    return _decoder


def decode(self: Any, text: Union[str, bytes]) -> Code:
    """Decode a code under this context's key, as :func:`talven.decode` does."""
    # Context.decode: the closed check and the count of calls in flight as
    # in the generators, then the decoder and the typed result.
    busy = self._busy
    busy.append(1)
    try:
        handle = self._open[0][1]
    except IndexError:
        busy.pop()
        if self._dead and not busy:  # the running call returned meanwhile
            _free(self._dead)
        raise ValueError(self._closed_text) from None
    try:
        # The decoder reads at most 64 KiB (a code is 96 characters): longer
        # text is cut there before it is encoded, never copied whole.
        if isinstance(text, (str, bytes, bytearray, memoryview)):
            text = text[:0x10000]
        raw = text.encode("ascii", "replace") if type(text) is str else _text_bytes(text)
        if raw[-1:] in _LINE_END:  # one line ending (CR, LF or CRLF), as the companion takes
            raw = raw[:-2] if raw[-2:] == b"\r\n" else raw[:-1]
        n = len(raw)
        local = _local
        reason = (_decoder or decoder()).decode(handle, raw, n if n <= 0x10000 else 0x10000,
                                                 local.out_ref)
        f = _unpack(local.out)
    finally:
        busy.pop()
        if self._dead and not busy:
            _free(self._dead)
    if reason:
        raise DecodeError(reason, decoder().reason_text(reason).decode(), f[_AT])
    kind = f[_TYPE]
    if kind == TYPE_ACCESS:
        try:
            return AccessCode(f[_IDENT], _datetime(*f[_DT1:_DT2]), _datetime(*f[_DT2:_T1]),
                              _time(*f[_T1:_T2]), _time(*f[_T2:_VALUES]), f[_VALUES:])
        except ValueError:
            # Rule 12 takes any year; a datetime holds 1-9999 only.
            raise DecodeError(DEV_ERR_CALENDAR, f"a year of {f[_DT1]} or {f[_DT2]} is outside "
                              "1-9999, which datetime cannot hold") from None
    if kind == TYPE_ID4:
        return Id4Code(f[_IDENT])
    if kind == TYPE_ID7:
        return Id7Code(f[_ID])
    if kind == TYPE_LIGHT:
        return LightCode(*f[_LIGHT:_DT1])
    assert kind == TYPE_SETKEY, kind
    key = bytearray(local.key)
    _native.wipe(local.key)
    return KeyChangeCode(key)
