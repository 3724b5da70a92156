# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""What Context and Aes share: native contexts, counted while calls use them,
wiped and released once the object is closed and the last call has returned."""

from __future__ import annotations

from ctypes import c_void_p
from types import TracebackType
from typing import List, NoReturn, Optional, Tuple, Type, TypeVar

from . import _native

_delete_ctx = _native.lib_held.qr_delete_ctx

_Handle = TypeVar("_Handle", bound="NativeHandle")
Pair = Tuple[c_void_p, Optional[c_void_p]]


class NativeHandle:
    """Owns one ``qr_ctx``, and for a Context a second one keyed for
    decryption, from creation to release.

    Calls in flight are counted: each call that hands the native contexts to
    the library puts a token into ``_busy`` before it reads them and takes it
    out when the library has returned. :meth:`close` takes the contexts out
    of ``_open`` at once, so later calls raise ``ValueError``, and puts them
    into ``_dead``; whoever then finds ``_busy`` empty (close, or the last call
    in flight) takes them out of ``_dead`` and wipes and frees them. Each of
    these steps is one ``list`` operation, which the interpreter lock makes
    atomic (a ``threading.Lock`` around a counter would cost a code's
    whole budget), so exactly one thread frees the contexts, and only once no
    call can still use them.
    """

    __slots__ = ("_open", "_busy", "_dead", "__weakref__")

    _closed_text = "operation on a closed object"

    def _own(self, ctx: int, dec: Optional[int] = None) -> None:
        # Called once, from the constructor, with what qr_new_ctx returned.
        self._busy: List[int] = []
        self._dead: List[Pair] = []
        self._open: List[Pair] = [(c_void_p(ctx), None if dec is None else c_void_p(dec))]

    def _enter(self) -> Pair:
        # The native contexts for one call; _leave() must follow.
        busy = self._busy
        busy.append(1)
        try:
            return self._open[0]
        except IndexError:
            busy.pop()
            if self._dead and not busy:  # the running call returned meanwhile
                _free(self._dead)
            raise ValueError(self._closed_text) from None

    def _leave(self) -> None:
        busy = self._busy
        busy.pop()
        if self._dead and not busy:
            _free(self._dead)

    def close(self) -> None:
        """Mark the object closed: every later call raises ``ValueError``.
        Its key schedules are wiped and released now, or, while other threads
        are still in a call on it, as soon as the last of those returns.
        Closing twice does nothing."""
        try:
            pair = self._open.pop()
        except (IndexError, AttributeError):  # closed, or never opened
            return
        self._dead.append(pair)
        if not self._busy:
            _free(self._dead)

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has run."""
        return not getattr(self, "_open", None)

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


def _free(dead: List[Pair]) -> None:
    # Only the thread whose pop() succeeds frees a pair.
    try:
        pair = dead.pop()
    except IndexError:
        return
    for ctx in pair:
        if ctx is not None:
            _delete_ctx(ctx)  # wipes the key schedule, then frees it
