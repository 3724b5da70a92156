# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Cipher contexts, the code generators and decoding."""

from __future__ import annotations

import ctypes
import datetime as _dt
import struct as _struct
import threading
from typing import Any, Optional, Sequence, Tuple, Union

from . import _native
from ._abi import CODE_HEX_LEN, CODE_LEN, KEY_LEN, ConfigAcc, UserAcc
from ._calendar import datetime_field, shown, strict_texts, time_field
from ._check import BytesLike, KeyArg, fail, integer, key16, sized, uint
from . import _decode
from ._decode import Code
from ._handle import NativeHandle, _free
from .errors import CryptError, NoDefaultKeyError, ParamError, ParamTypeError

__all__ = ["Context", "to_hex", "decode"]

_lib = _native.lib_held
_new_ctx = _lib.qr_new_ctx
_new_default_ctx = _lib.qr_new_default_ctx
_set_ctx_key = _lib.qr_set_ctx_key
_setkey_dec = _lib.aes_setkey_dec
_delete_ctx = _lib.qr_delete_ctx
_encrypt = _lib.qr_code_encypt
_to_hex = _lib.qr_code_to_hex
_to_config = _lib.qr_useracc_to_configacc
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


def _packer(cls: Any) -> Any:
    # struct's form of a ctypes structure of char arrays and uint16 fields,
    # derived from its one definition.
    parts = []
    for _, kind in cls._fields_:
        parts.append(f"{kind._length_}s" if issubclass(kind, ctypes.Array) else
                     {ctypes.c_uint16: "H"}[kind])
    packer = _struct.Struct("=" + "".join(parts))
    assert packer.size == ctypes.sizeof(cls), (packer.size, ctypes.sizeof(cls))
    return packer.pack_into


_pack_user = _packer(UserAcc)
_TEXT_FIELDS = [(name, kind._length_) for name, kind in UserAcc._fields_
                if issubclass(kind, ctypes.Array)]


class _PerThread(threading.local):
    # Each thread writes its codes and access records into buffers of its
    # own: another thread may run between a call and the reading of its text.
    def __init__(self) -> None:
        self.buf = _HexBuffer()
        self.user = UserAcc()
        self.user_ref = _byref(self.user)


_local = _PerThread()

DateTimeLike = Union[_dt.datetime, str]
TimeLike = Union[_dt.time, str]
_NO_VALUES = (0, 0, 0, 0)


def _raw_text(value: str, size: int, what: str) -> bytes:
    # A field of `size` bytes keeps its last byte for the terminator.
    try:
        raw = value.encode("ascii")
    except UnicodeEncodeError:
        raise ParamError(f"{what}: expected ASCII text, got {shown(value)}") from None
    if len(raw) >= size or b"\0" in raw:
        raise ParamError(f"{what}: longer than {size - 1} characters, or holds a NUL")
    return raw


def _raw_field(value: object, what: str, check: Any) -> str:
    # A text as it is; an object written out as the strict path writes it.
    if isinstance(value, str):
        return str(value)
    return check(value, what)  # type: ignore[no-any-return]


def _values(values: object) -> Tuple[int, int, int, int]:
    if isinstance(values, (str, bytes, bytearray)):
        raise ParamTypeError(f"values: expected four integers, got {type(values).__name__}")
    try:
        items = tuple(values)  # type: ignore[call-overload]
    except TypeError:
        raise ParamTypeError(f"values: expected four integers, got {type(values).__name__}") from None
    if len(items) != 4:
        raise ParamError(f"values: expected four integers, got {len(items)}")
    return tuple(uint(v, 16, f"values[{i}]") for i, v in enumerate(items))  # type: ignore[return-value]


def _raw_fault(user: UserAcc, texts: Sequence[str]) -> ParamError:
    # The library stops at the first field it cannot read, having written the
    # record's bytes of every field before it: the first field whose last
    # byte is still untouched names it.
    probe = UserAcc.from_buffer_copy(user)
    config = ConfigAcc.from_buffer_copy(b"\xee" * ctypes.sizeof(ConfigAcc))
    _to_config(_byref(probe), _byref(config))
    written = bytes(config)
    index = 3
    for i, (name, _) in enumerate(_TEXT_FIELDS):
        field = getattr(ConfigAcc, name)
        if written[field.offset + field.size - 1] == 0xEE:
            index = i
            break
    name = _TEXT_FIELDS[index][0]
    form = "YYYY-MM-DDThh:mm:ss" if index < 2 else "hh:mm:ss"
    return ParamError(f"{name}: the library cannot read {shown(texts[index])} (form {form})")


def to_hex(record: BytesLike) -> str:
    """The text form of a 48-byte record (``qr_code_to_hex``): 96 uppercase
    hexadecimal characters, high nibble first."""
    data = sized(record, CODE_LEN, "record")
    buf = _HexBuffer()
    _to_hex(data, buf)
    return buf.raw.decode()


def _decrypting(key: KeyArg) -> int:
    # A native context keyed for decryption with the 16 bytes of `key`.
    handle = _new_ctx(key)
    if not handle:
        raise MemoryError("no memory for a context")
    status = _setkey_dec(handle, key, KEY_LEN * 8)
    if status:
        _delete_ctx(handle)
        raise CryptError(f"key: the AES module returned {status}", status)
    return handle


def decode(key: BytesLike, text: Union[str, bytes]) -> Code:
    """Decode a code as a device holding ``key`` (16 bytes) does: the typed
    record (:class:`Id4Code`, :class:`Id7Code`, :class:`LightCode`,
    :class:`KeyChangeCode` or :class:`AccessCode`), or :class:`DecodeError`
    with the number and text of the first acceptance rule broken. An access
    code whose date-times or times are not calendar moments is refused
    (rule 12). :meth:`Context.decode` saves the key schedule on every call."""
    with Context(key) as ctx:
        return ctx.decode(text)


class Context(NativeHandle):
    """A cipher context: the AES-128 key under which codes are sealed and
    decoded.

    ``Context(key)`` keys it with 16 bytes of the caller's (``qr_new_ctx``),
    :meth:`Context.default` with the library's default key at that moment
    (``qr_new_default_ctx``). Every generator returns the code's 96 uppercase
    hexadecimal characters as a ``str``; :meth:`decode` reads a code back.

    A ``bytearray`` key is read in place, never copied into Python objects:
    clear it (``key[:] = bytes(16)``) once the context is made. A ``bytes``
    key cannot be wiped by anyone.

    Release it with :meth:`close` or by using it as a context manager; its key
    schedules are wiped then. Any later use raises ``ValueError``.

    Threads: the generators, :meth:`seal` and :meth:`decode` only read the
    context, so any number of threads may use one Context at once (each call
    holds the GIL: it takes well under a microsecond). :meth:`close` may come
    from any thread at any time: calls still running finish, and the key
    schedules are wiped and freed when the last of them returns.
    :meth:`rekey` must not overlap any other use.
    """

    __slots__ = ()
    _closed_text = "operation on a closed Context"

    def __init__(self, key: BytesLike) -> None:
        """Key a new context with ``key``, exactly 16 bytes (else KeyLengthError)."""
        raw = key16(key, "key")
        handle = _new_ctx(raw)
        if not handle:
            raise MemoryError("no memory for a context")
        try:
            dec = _decrypting(raw)
        except BaseException:
            _delete_ctx(handle)
            raise
        self._own(handle, dec)

    @classmethod
    def default(cls) -> "Context":
        """A context keyed with the 16 bytes that :data:`talven.default_key`
        holds now. Later changes of the default key do not affect it. Raises
        :class:`NoDefaultKeyError` when the default key is sixteen zero bytes
        (a library built without a deployment key)."""
        if not any(_native.default_key_array):
            raise NoDefaultKeyError()
        self = cls.__new__(cls)
        handle = _new_default_ctx()
        if not handle:
            raise MemoryError("no memory for a context")
        try:
            dec = _decrypting(_native.default_key_chars)
        except BaseException:
            _delete_ctx(handle)
            raise
        self._own(handle, dec)
        return self

    def rekey(self, key: BytesLike) -> None:
        """Give this context the 16-byte ``key`` (``qr_set_ctx_key``): codes
        are sealed and decoded under it from now on. Unlike
        :meth:`key_change`, this makes no code. Must not overlap any other
        use of the context."""
        raw = key16(key, "key")
        ctx, dec = self._enter()
        try:
            status = _set_ctx_key(ctx, raw)
            if not status:
                status = _setkey_dec(dec, raw, KEY_LEN * 8)
        finally:
            self._leave()
        if status:
            raise CryptError(f"rekey: the AES module returned {status}", status)

    # ---- codes -------------------------------------------------------------

    def _code(self, what: str, gen: Any, *args: Any) -> str:
        # Every generator: the closed check and the count of calls in flight,
        # this thread's buffer, the call, and the status.
        busy = self._busy
        busy.append(1)
        try:
            ctx = self._open[0][0]
        except IndexError:
            busy.pop()
            if self._dead and not busy:  # the running call returned meanwhile
                _free(self._dead)
            raise ValueError(self._closed_text) from None
        try:
            buf = _local.buf
            status = gen(ctx, *args, buf)
            if not status:
                return buf.raw.decode()
        finally:
            busy.pop()
            if self._dead and not busy:
                _free(self._dead)
        fail(status, what)

    def id4(self, ident: int) -> str:
        """A 4-byte identifier code for ``ident``, 0 to 2**32 - 1 (``qr_GenId4``)."""
        if type(ident) is not int or not 0 <= ident <= 0xFFFFFFFF:
            ident = uint(ident, 32, "ident")
        return self._code("id4", _gen_id4, ident)

    def id7(self, ident: int) -> str:
        """A 7-byte identifier code for ``ident``, 0 to 2**56 - 1 (``qr_GenId7``)."""
        if type(ident) is not int or not 0 <= ident <= 0xFFFFFFFFFFFFFF:
            ident = uint(ident, 56, "ident")
        return self._code("id7", _gen_id7, _u64(ident))

    def light(self, mode: int, level: int, value: Optional[int] = None) -> str:
        """A light configuration code (``qr_GenLightConf``).

        ``mode`` 1, 2 or 3; ``level`` 0, 1 or 2; ``value`` 100 to 500, required
        in mode 3 and ignored in modes 1 and 2. Anything else raises ParamError.
        """
        if type(mode) is not int or not 1 <= mode <= 3:
            mode = uint(mode, 8, "mode")
            if not 1 <= mode <= 3:
                raise ParamError(f"mode: expected 1, 2 or 3, got {mode}")
        if type(level) is not int or not 0 <= level <= 2:
            level = uint(level, 8, "level")
            if not 0 <= level <= 2:
                raise ParamError(f"level: expected 0, 1 or 2, got {level}")
        if value is None:
            if mode == 3:
                raise ParamError("value is required in mode 3")
            value = 0
        elif type(value) is not int or not 0 <= value <= 0xFFFF:
            value = uint(value, 16, "value")
        try:
            return self._code("light", _gen_light, mode, value, level)
        except ParamError:
            raise ParamError(f"value: expected a number from 100 to 500 in mode 3, got {value}") from None

    def key_change(self, new_key: BytesLike) -> str:
        """A key-change code carrying the 16 bytes ``new_key`` (``qr_GenSetAesKey``),
        sealed under this context's key. The context keeps its key: see
        :meth:`rekey` for that. A ``bytearray`` is read in place."""
        if type(new_key) is not bytes or len(new_key) != 16:
            new_key = key16(new_key, "new_key")  # type: ignore[assignment]
        return self._code("key_change", _gen_set_key, new_key)

    def default_key_change(self) -> str:
        """A key-change code carrying the bytes that :data:`talven.default_key`
        holds now (``qr_GenSetDefaultAesKey``)."""
        return self._code("default_key_change", _gen_set_default_key)

    def access(self, ident: int, datetime1: DateTimeLike, datetime2: DateTimeLike,
               time1: TimeLike, time2: TimeLike, values: Sequence[int] = _NO_VALUES, *,
               raw: bool = False) -> str:
        """An access code (``qr_GenAccess``) for the identifier word ``ident``.

        ``datetime1`` and ``datetime2`` are ``datetime.datetime`` objects or
        texts ``YYYY-MM-DDThh:mm:ss``; ``time1`` and ``time2`` are
        ``datetime.time`` objects or texts ``hh:mm:ss``. Objects are written
        in those forms to the second: the microseconds and any time zone are
        left out, so convert to the device's local time first. ``values``
        holds four integers of 0 to 65535 (all 0 unless given).

        Texts must be real calendar moments in exactly those forms, and
        ``datetime2`` must not be earlier than ``datetime1``; otherwise
        ParamError names the argument and the rule, as the companion does.
        ``raw=True`` hands texts to the library as they are (at most 19 and 8
        ASCII characters), for whoever needs exactly what the library accepts.
        """
        if type(ident) is not int or not 0 <= ident <= 0xFFFFFFFF:
            ident = uint(ident, 32, "ident")
        if raw:
            texts = (_raw_field(datetime1, "datetime1", datetime_field),
                     _raw_field(datetime2, "datetime2", datetime_field),
                     _raw_field(time1, "time1", time_field), _raw_field(time2, "time2", time_field))
            fields = [_raw_text(t, size, name) for t, (name, size) in zip(texts, _TEXT_FIELDS)]
        else:
            fields = strict_texts(datetime1, datetime2, time1, time2)
        if values is not _NO_VALUES and (type(values) is not tuple or len(values) != 4):
            values = _values(values)
        local = _local
        try:
            _pack_user(local.user, 0, *fields, *values)
        except _struct.error:
            _pack_user(local.user, 0, *fields, *_values(values))
        if not raw:
            return self._code("access", _gen_access, ident, local.user_ref)
        try:
            return self._code("access", _gen_access, ident, local.user_ref)
        except ParamError:
            # Only raw texts reach the library unread.
            raise _raw_fault(local.user, texts) from None

    # ---- records -----------------------------------------------------------

    def seal(self, record: BytesLike) -> bytes:
        """The 48-byte ``record`` sealed with AES-128-CBC from a zero IV under
        this context's key (``qr_code_encypt``): 48 bytes. Any record is
        accepted; :func:`to_hex` gives its text form."""
        data = sized(record, CODE_LEN, "record")
        out = _RecordBuffer()
        ctx, _ = self._enter()
        try:
            status = _encrypt(ctx, data, out)
        finally:
            self._leave()
        if status:
            raise CryptError(f"seal: the AES module returned {status}", status)
        return out.raw

    decode = _decode.decode
