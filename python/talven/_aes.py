# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Classic AES over the library's ``aes_`` entry points."""

from __future__ import annotations

import ctypes
from typing import List, Optional

from . import _native
from ._abi import AES_DECRYPT as DECRYPT
from ._abi import AES_ENCRYPT as ENCRYPT
from ._abi import AES_ERR_BAD_INPUT, AES_ERR_INVALID_INPUT_LENGTH
from ._handle import NativeHandle
from ._check import BytesLike, KeyArg, as_bytes, c_int_value, key_arg, sized
from .errors import KeyLengthError, ParamError, TalvenError

__all__ = ["Aes", "ENCRYPT", "DECRYPT"]

_lib = _native.lib
_held = _native.lib_held  # calls of fixed, tiny cost
_new_ctx = _held.qr_new_ctx
_setkey_enc = _held.aes_setkey_enc
_setkey_dec = _held.aes_setkey_dec
_crypt_ecb = _held.aes_crypt_ecb
_crypt_cbc = _lib.aes_crypt_cbc
_crypt_cfb128 = _lib.aes_crypt_cfb128

# One call takes at most a C int of bytes; longer data goes in several calls.
_MAX_CALL = 0x7FFFFFF0


def _chunks(data: bytes) -> List[bytes]:
    # Whole blocks in every chunk but the last, so CBC may be split here too.
    if len(data) <= _MAX_CALL:
        return [data]
    return [data[i:i + _MAX_CALL] for i in range(0, len(data), _MAX_CALL)]


def _aes_key(value: object) -> KeyArg:
    return key_arg(value, (16, 24, 32), "key")


_keying_text = "set_key on this Aes object is running in another thread"


class Aes(NativeHandle):
    """AES (FIPS-197) with the ECB, CBC and CFB128 modes, bytes in and bytes out.

    ``Aes(key)`` holds the encryption key schedule of a 16-, 24- or 32-byte
    key; ``Aes(key, decrypt=True)`` the decryption schedule, which ECB and CBC
    decryption need (CFB128 uses the encryption schedule in both directions).
    The object also carries the chaining state of CBC and CFB128: :attr:`iv`
    (16 bytes, all zero at first unless given) and, for CFB128,
    :attr:`iv_off`, the bytes of the current keystream block already used.
    Each :meth:`cbc` and :meth:`cfb128` call goes on from that state, so a
    message may be split over several calls.

    ``mode`` is :data:`ENCRYPT` (any value but 0) or :data:`DECRYPT` (0). ECB
    and CBC go, unless told otherwise, in the direction of the key schedule;
    CFB128 encrypts unless told otherwise.

    Threads: an Aes object holds a stream state; give each thread its own, or
    keep calls on one object apart. Release it with :meth:`close` or as a
    context manager; its key schedule is wiped then. :meth:`close` may come
    from any thread at any time: a call still running (:meth:`cbc` and
    :meth:`cfb128` let other threads run meanwhile) finishes, the key
    schedule is wiped and freed when it returns, and later calls raise
    ``ValueError``.
    """

    __slots__ = ("_iv", "_off", "_mode", "_keying")
    _closed_text = "operation on a closed Aes object"


    def __init__(self, key: BytesLike, *, decrypt: bool = False, iv: BytesLike = bytes(16)) -> None:
        raw = _aes_key(key)
        self._iv = (ctypes.c_char * 16).from_buffer_copy(sized(iv, 16, "iv", AES_ERR_BAD_INPUT))
        self._off = ctypes.c_int(0)
        self._mode = ENCRYPT
        self._keying: List[int] = []
        handle = _new_ctx(bytes(16))
        if not handle:
            raise MemoryError("no memory for an AES context")
        self._own(handle)
        self.set_key(raw, decrypt=decrypt)

    def set_key(self, key: BytesLike, *, decrypt: bool = False) -> None:
        """Replace the key schedule with that of ``key`` (16, 24 or 32 bytes),
        for encryption (``aes_setkey_enc``) or, with ``decrypt=True``,
        decryption (``aes_setkey_dec``). The IV and offset stay as they are.
        While another call on this object is running (:meth:`cbc` and
        :meth:`cfb128` let other threads run meanwhile), it raises
        ``RuntimeError`` and leaves the key schedule as it was."""
        raw = _aes_key(key)
        # The schedule is rewritten with the interpreter lock held, so no call
        # can start meanwhile; one already running would read it half written.
        # set_key marks itself in _keying and then looks for other calls in
        # _busy; cbc and cfb128 mark themselves in _busy and then look at
        # _keying (each step one atomic list operation): at least one of the
        # two sees the other and refuses.
        keying = self._keying
        keying.append(1)
        try:
            ctx, _ = self._enter()
            try:
                if len(self._busy) > 1:
                    raise RuntimeError("set_key: another call on this Aes object is running")
                status = (_setkey_dec if decrypt else _setkey_enc)(ctx, raw, len(raw) * 8)
            finally:
                self._leave()
        finally:
            keying.pop()
        if status:
            raise KeyLengthError(f"the AES module refused the key ({status})", status)
        self._mode = DECRYPT if decrypt else ENCRYPT

    @property
    def iv(self) -> bytes:
        """The 16-byte chaining value that the next CBC or CFB128 call starts from."""
        return self._iv.raw

    @iv.setter
    def iv(self, value: BytesLike) -> None:
        ctypes.memmove(self._iv, sized(value, 16, "iv", AES_ERR_BAD_INPUT), 16)

    @property
    def iv_off(self) -> int:
        """CFB128: bytes of the keystream block in :attr:`iv` already used, 0 to 15."""
        return self._off.value

    @iv_off.setter
    def iv_off(self, value: int) -> None:
        offset = c_int_value(value, "iv_off", AES_ERR_BAD_INPUT)
        if not 0 <= offset <= 15:
            raise ParamError(f"iv_off: expected 0 to 15, got {offset}", AES_ERR_BAD_INPUT)
        self._off.value = offset

    def ecb(self, block: BytesLike, mode: Optional[int] = None) -> bytes:
        """One 16-byte block through the cipher (``aes_crypt_ecb``)."""
        data = sized(block, 16, "block", AES_ERR_INVALID_INPUT_LENGTH)
        mode = self._mode if mode is None else c_int_value(mode, "mode")
        out = ctypes.create_string_buffer(16)
        ctx, _ = self._enter()
        try:
            _crypt_ecb(ctx, mode, data, out)
        finally:
            self._leave()
        return out.raw

    def cbc(self, data: BytesLike, mode: Optional[int] = None) -> bytes:
        """CBC over ``data`` (whole 16-byte blocks) from :attr:`iv`
        (``aes_crypt_cbc``); afterwards :attr:`iv` holds the last ciphertext
        block, in both directions."""
        raw = as_bytes(data, "data")
        mode = self._mode if mode is None else c_int_value(mode, "mode")
        if len(raw) % 16:
            raise ParamError(f"data: CBC takes whole 16-byte blocks, got {len(raw)} bytes",
                             AES_ERR_INVALID_INPUT_LENGTH)
        iv = (ctypes.c_char * 16).from_buffer_copy(self._iv)  # committed only on success
        parts = []
        ctx, _ = self._enter()
        try:
            if self._keying:
                raise RuntimeError(_keying_text)
            for chunk in _chunks(raw):
                out = ctypes.create_string_buffer(len(chunk))
                status = _crypt_cbc(ctx, mode, len(chunk), iv, chunk, out)
                if status:
                    raise TalvenError(f"cbc: the library returned {status}", status)
                parts.append(out.raw)
        finally:
            self._leave()
        ctypes.memmove(self._iv, iv, 16)
        return parts[0] if len(parts) == 1 else b"".join(parts)

    def cfb128(self, data: BytesLike, mode: int = ENCRYPT) -> bytes:
        """CFB with a 128-bit segment over ``data`` of any length from
        :attr:`iv` and :attr:`iv_off` (``aes_crypt_cfb128``), both carried on."""
        raw = as_bytes(data, "data")
        mode = c_int_value(mode, "mode")
        iv = (ctypes.c_char * 16).from_buffer_copy(self._iv)  # committed only on success
        off = ctypes.c_int(self._off.value)
        parts = []
        ctx, _ = self._enter()
        try:
            if self._keying:
                raise RuntimeError(_keying_text)
            for chunk in _chunks(raw):
                out = ctypes.create_string_buffer(len(chunk))
                status = _crypt_cfb128(ctx, mode, len(chunk), ctypes.byref(off), iv, chunk, out)
                if status:
                    raise TalvenError(f"cfb128: the library returned {status}", status)
                parts.append(out.raw)
        finally:
            self._leave()
        ctypes.memmove(self._iv, iv, 16)
        self._off.value = off.value
        return parts[0] if len(parts) == 1 else b"".join(parts)
