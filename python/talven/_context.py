# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Cipher contexts and the code generators."""

from __future__ import annotations

import ctypes
import datetime as _dt
import struct as _struct
import threading
from typing import NoReturn, Optional, Sequence, Union

from . import _native
from ._handle import NativeHandle
from ._check import BytesLike, fail, key16, sized, uint
from .errors import ERR_PARAM, CryptError, ParamError

__all__ = ["Context", "to_hex"]

CODE_LEN = 48
"""Bytes in a code record, plain or sealed (``QR_CODE_LEN``)."""
CODE_HEX_LEN = 96
"""Characters in a code's text form (``QR_CODE_HEX_LEN``)."""

_lib = _native.lib_held
_new_ctx = _lib.qr_new_ctx
_new_default_ctx = _lib.qr_new_default_ctx
_set_ctx_key = _lib.qr_set_ctx_key
_encrypt = _lib.qr_code_encypt
_to_hex = _lib.qr_code_to_hex
_gen_id4 = _native.generator("qr_GenId4")
_gen_id7 = _native.generator("qr_GenId7")
_gen_light = _native.generator("qr_GenLightConf")
_gen_set_key = _native.generator("qr_GenSetAesKey")
_gen_set_default_key = _native.generator("qr_GenSetDefaultAesKey")
_gen_access = _native.generator("qr_GenAccess")
_u64 = ctypes.c_uint64
_byref = ctypes.byref

_HexBuffer = ctypes.c_char * CODE_HEX_LEN
_RecordBuffer = ctypes.c_char * CODE_LEN

# Each thread writes its codes into a buffer of its own: another thread may run
# between a call and the reading of its text.
_local = threading.local()


def _thread_buffer() -> ctypes.Array[ctypes.c_char]:
    buf = _local.buf = _HexBuffer()
    return buf


def _closed() -> NoReturn:
    raise ValueError("operation on a closed Context")


DateTimeLike = Union[_dt.datetime, str]
TimeLike = Union[_dt.time, str]


# qr_useracc: four texts padded with NUL, then four 16-bit values in the
# host's byte order (offset 58, already aligned).
_pack_user = _struct.Struct("=20s20s9s9s4H").pack


def _text(value: str, size: int, what: str) -> bytes:
    # A field of `size` bytes keeps its last byte for the terminator.
    if len(value) < size and value.isascii() and "\0" not in value:
        return value.encode("ascii")
    try:
        raw = value.encode("ascii")
    except UnicodeEncodeError:
        raise ParamError(f"{what} must be ASCII text, not {value!r}") from None
    if len(raw) >= size or b"\0" in raw:
        raise ParamError(f"{what} must be at most {size - 1} characters without NUL, not {value!r}")
    return raw


def _datetime_text(value: object, what: str) -> bytes:
    if type(value) is str:
        return _text(value, 20, what)
    if isinstance(value, _dt.datetime):
        v = value
        return b"%04d-%02d-%02dT%02d:%02d:%02d" % (v.year, v.month, v.day, v.hour, v.minute, v.second)
    if isinstance(value, str):
        return _text(value, 20, what)
    raise TypeError(f"{what} must be a datetime.datetime or a text like "
                    f"'2024-03-01T08:00:00', not {type(value).__name__}")


def _time_text(value: object, what: str) -> bytes:
    if type(value) is str:
        return _text(value, 9, what)
    if isinstance(value, _dt.time):
        return b"%02d:%02d:%02d" % (value.hour, value.minute, value.second)
    if isinstance(value, str):
        return _text(value, 9, what)
    raise TypeError(f"{what} must be a datetime.time or a text like '08:00:00', "
                    f"not {type(value).__name__}")


def to_hex(record: BytesLike) -> str:
    """The text form of a 48-byte record (``qr_code_to_hex``): 96 uppercase
    hexadecimal characters, high nibble first."""
    data = sized(record, CODE_LEN, "record")
    buf = _HexBuffer()
    _to_hex(data, buf)
    return buf.raw.decode()


class Context(NativeHandle):
    """A cipher context: the AES-128 key under which codes are sealed.

    ``Context(key)`` keys it with 16 bytes of the caller's (``qr_new_ctx``),
    :meth:`Context.default` with the library's default key at that moment
    (``qr_new_default_ctx``). Every generator returns the code's 96 uppercase
    hexadecimal characters as a ``str``.

    Release it with :meth:`close` or by using it as a context manager; its key
    schedule is wiped then. Any later use raises ``ValueError``.

    Threads: the generators and :meth:`seal` only read the context, so any
    number of threads may make codes with one Context at once (each code is
    made with the GIL held: it takes well under a microsecond). :meth:`rekey`
    and :meth:`close` change it and must not overlap any other use of it;
    keeping them apart is the caller's duty (the library takes no lock).
    """

    __slots__ = ()
    _closed_text = "operation on a closed Context"


    def __init__(self, key: BytesLike) -> None:
        """Key a new context with ``key``, exactly 16 bytes (else KeyLengthError)."""
        self._ctx = None
        raw = key16(key, "key")
        handle = _new_ctx(raw)
        if not handle:
            raise MemoryError("no memory for a context")
        self._ctx = ctypes.c_void_p(handle)

    @classmethod
    def default(cls) -> "Context":
        """A context keyed with the 16 bytes that :data:`talven.default_key`
        holds now. Later changes of the default key do not affect it."""
        self = cls.__new__(cls)
        self._ctx = None
        handle = _new_default_ctx()
        if not handle:
            raise MemoryError("no memory for a context")
        self._ctx = ctypes.c_void_p(handle)
        return self

    def rekey(self, key: BytesLike) -> None:
        """Give this context the 16-byte ``key`` (``qr_set_ctx_key``): codes
        are sealed under it from now on. Unlike :meth:`key_change`, this makes
        no code. Must not overlap any other use of the context."""
        ctx = self._ctx
        if ctx is None:
            _closed()
        status = _set_ctx_key(ctx, key16(key, "key"))
        if status:
            raise CryptError(f"rekey: the AES module returned {status}", status)

    # ---- codes -------------------------------------------------------------

    def id4(self, ident: int) -> str:
        """A 4-byte identifier code for ``ident``, 0 to 2**32 - 1 (``qr_GenId4``)."""
        ctx = self._ctx
        if ctx is None:
            _closed()
        if type(ident) is not int or not 0 <= ident <= 0xFFFFFFFF:
            ident = uint(ident, 32, "ident")
        buf: ctypes.Array[ctypes.c_char]
        try:
            buf = _local.buf
        except AttributeError:
            buf = _thread_buffer()
        status = _gen_id4(ctx, ident, buf)
        if status:
            fail(status, "id4")
        return buf.raw.decode()

    def id7(self, ident: int) -> str:
        """A 7-byte identifier code for ``ident``, 0 to 2**56 - 1 (``qr_GenId7``)."""
        ctx = self._ctx
        if ctx is None:
            _closed()
        if type(ident) is not int or not 0 <= ident <= 0xFFFFFFFFFFFFFF:
            ident = uint(ident, 56, "ident")
        buf: ctypes.Array[ctypes.c_char]
        try:
            buf = _local.buf
        except AttributeError:
            buf = _thread_buffer()
        status = _gen_id7(ctx, _u64(ident), buf)
        if status:
            fail(status, "id7")
        return buf.raw.decode()

    def light(self, mode: int, level: int, value: Optional[int] = None) -> str:
        """A light configuration code (``qr_GenLightConf``).

        ``mode`` 1, 2 or 3; ``level`` 0, 1 or 2; ``value`` 100 to 500, needed in
        mode 3 and ignored in modes 1 and 2. Anything else raises ParamError.
        """
        ctx = self._ctx
        if ctx is None:
            _closed()
        if type(mode) is not int or not 0 <= mode <= 0xFF:
            mode = uint(mode, 8, "mode")
        if type(level) is not int or not 0 <= level <= 0xFF:
            level = uint(level, 8, "level")
        if value is None:
            value = 0
        elif type(value) is not int or not 0 <= value <= 0xFFFF:
            value = uint(value, 16, "value")
        buf: ctypes.Array[ctypes.c_char]
        try:
            buf = _local.buf
        except AttributeError:
            buf = _thread_buffer()
        status = _gen_light(ctx, mode, value, level, buf)
        if status == ERR_PARAM:
            raise ParamError(f"light: mode must be 1, 2 or 3, level 0, 1 or 2, and value 100 to 500 "
                             f"in mode 3 (got mode={mode}, level={level}, value={value})")
        if status:
            fail(status, "light")
        return buf.raw.decode()

    def key_change(self, new_key: BytesLike) -> str:
        """A key-change code carrying the 16 bytes ``new_key`` (``qr_GenSetAesKey``),
        sealed under this context's key. The context keeps its key: see
        :meth:`rekey` for that."""
        ctx = self._ctx
        if ctx is None:
            _closed()
        if type(new_key) is not bytes or len(new_key) != 16:
            new_key = key16(new_key, "new_key")
        buf: ctypes.Array[ctypes.c_char]
        try:
            buf = _local.buf
        except AttributeError:
            buf = _thread_buffer()
        status = _gen_set_key(ctx, new_key, buf)
        if status:
            fail(status, "key_change")
        return buf.raw.decode()

    def default_key_change(self) -> str:
        """A key-change code carrying the bytes that :data:`talven.default_key`
        holds now (``qr_GenSetDefaultAesKey``)."""
        ctx = self._ctx
        if ctx is None:
            _closed()
        buf: ctypes.Array[ctypes.c_char]
        try:
            buf = _local.buf
        except AttributeError:
            buf = _thread_buffer()
        status = _gen_set_default_key(ctx, buf)
        if status:
            fail(status, "default_key_change")
        return buf.raw.decode()

    def access(self, ident: int, datetime1: DateTimeLike, datetime2: DateTimeLike,
               time1: TimeLike, time2: TimeLike, values: Sequence[int]) -> str:
        """An access code (``qr_GenAccess``) for the identifier word ``ident``.

        ``datetime1`` and ``datetime2`` are ``datetime.datetime`` objects or
        texts like ``"2024-03-01T08:00:00"`` (at most 19 characters); ``time1``
        and ``time2`` are ``datetime.time`` objects or texts like ``"08:00:00"``
        (at most 8). Objects are written in those forms to the second: the
        microseconds and any time zone are left out, so convert to the device's
        local time first. ``values`` holds four integers of 0 to 65535.
        The library parses the texts; a text that does not parse raises
        ParamError. Ranges and order of the parts are not checked.
        """
        ctx = self._ctx
        if ctx is None:
            _closed()
        if type(ident) is not int or not 0 <= ident <= 0xFFFFFFFF:
            ident = uint(ident, 32, "ident")
        if isinstance(values, (str, bytes)) or len(values) != 4:
            raise ParamError("values must be a sequence of four integers")
        v1, v2, v3, v4 = values
        try:
            packed = _pack_user(_datetime_text(datetime1, "datetime1"),
                                _datetime_text(datetime2, "datetime2"),
                                _time_text(time1, "time1"), _time_text(time2, "time2"),
                                v1, v2, v3, v4)
        except _struct.error:
            for i, v in enumerate(values):
                uint(v, 16, f"values[{i}]")
            raise
        user = _native.UserAcc.from_buffer_copy(packed)
        buf: ctypes.Array[ctypes.c_char]
        try:
            buf = _local.buf
        except AttributeError:
            buf = _thread_buffer()
        status = _gen_access(ctx, ident, _byref(user), buf)
        if status == ERR_PARAM:
            raise ParamError("access: a date-time or time of day did not parse (forms "
                             "'2024-03-01T08:00:00' and '08:00:00')")
        if status:
            fail(status, "access")
        return buf.raw.decode()

    # ---- records -----------------------------------------------------------

    def seal(self, record: BytesLike) -> bytes:
        """The 48-byte ``record`` sealed with AES-128-CBC from a zero IV under
        this context's key (``qr_code_encypt``): 48 bytes. Any record is
        accepted; :func:`to_hex` gives its text form."""
        ctx = self._ctx
        if ctx is None:
            _closed()
        data = sized(record, CODE_LEN, "record")
        out = _RecordBuffer()
        status = _encrypt(ctx, data, out)
        if status:
            raise CryptError(f"seal: the AES module returned {status}", status)
        return out.raw
