# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""What Context and Aes share: native contexts, counted while calls use them,
wiped and released once the object is closed and the last call has returned."""

from __future__ import annotations

import threading
from ctypes import c_void_p
from types import TracebackType
from typing import NoReturn, Optional, Tuple, Type, TypeVar

from . import _native

_delete_ctx = _native.lib_held.qr_delete_ctx

_Handle = TypeVar("_Handle", bound="NativeHandle")


class NativeHandle:
    """Owns one ``qr_ctx`` (``_ctx``), and for a Context a second one keyed
    for decryption (``_dec``), from creation to release.

    Every call that hands them to the library goes between :meth:`_enter`
    and :meth:`_leave`, which count it under a lock. :meth:`close` marks the
    object closed at once; the native contexts are wiped and freed by
    whichever of close and the last call in flight comes last, so no thread
    ever passes a freed context to the library.
    """

    __slots__ = ("_ctx", "_dec", "_lock", "_busy", "_retired", "__weakref__")

    _ctx: Optional[c_void_p]
    _dec: Optional[c_void_p]
    _closed_text = "operation on a closed object"

    def _own(self, ctx: int, dec: Optional[int] = None) -> None:
        # Called once, from the constructor, with what qr_new_ctx returned.
        self._lock = threading.Lock()
        self._busy = 0
        self._retired: Optional[Tuple[c_void_p, Optional[c_void_p]]] = None
        self._dec = None if dec is None else c_void_p(dec)
        self._ctx = c_void_p(ctx)

    def _enter(self) -> c_void_p:
        # The native context for one call; _leave() must follow.
        with self._lock:
            ctx = self._ctx
            if ctx is None:
                raise ValueError(self._closed_text)
            self._busy += 1
        return ctx

    def _enter_both(self) -> Tuple[c_void_p, c_void_p]:
        # Both native contexts of a Context for one call; _leave() must follow.
        with self._lock:
            ctx, dec = self._ctx, self._dec
            if ctx is None or dec is None:
                raise ValueError(self._closed_text)
            self._busy += 1
        return ctx, dec

    def _leave(self) -> None:
        with self._lock:
            self._busy -= 1
            if self._busy or self._retired is None:
                return
            retired, self._retired = self._retired, None
        _release(retired)

    def close(self) -> None:
        """Mark the object closed: every later call raises ``ValueError``.
        Its key schedules are wiped and released now, or, while other threads
        are still in a call on it, as soon as the last of those returns.
        Closing twice does nothing."""
        lock = getattr(self, "_lock", None)
        if lock is None:  # the constructor failed before owning anything
            return
        with lock:
            ctx, dec = self._ctx, self._dec
            if ctx is None:
                return
            self._ctx = self._dec = None
            if self._busy:
                self._retired = (ctx, dec)
                return
        _release((ctx, dec))

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has run."""
        return getattr(self, "_ctx", None) is None

    def __enter__(self: _Handle) -> _Handle:
        if self.closed:
            raise ValueError(self._closed_text)
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown: the library may be gone
            pass

    def __reduce__(self) -> NoReturn:
        # A copy would share, and later free, the same native context.
        raise TypeError(f"a talven.{type(self).__name__} cannot be copied or pickled")

    def __repr__(self) -> str:
        return f"<talven.{type(self).__name__} {'closed' if self.closed else 'open'}>"


def _release(pair: Tuple[c_void_p, Optional[c_void_p]]) -> None:
    for ctx in pair:
        if ctx is not None:
            _delete_ctx(ctx)  # wipes the key schedule, then frees it
