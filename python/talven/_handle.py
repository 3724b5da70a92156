# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""What Context and Aes share: one native context, wiped and released once."""

from __future__ import annotations

import ctypes
from types import TracebackType
from typing import NoReturn, Optional, Type, TypeVar

from . import _native

_delete_ctx = _native.lib_held.qr_delete_ctx

_Handle = TypeVar("_Handle", bound="NativeHandle")


class NativeHandle:
    """Owns one ``qr_ctx`` from creation to :meth:`close`."""

    __slots__ = ("_ctx", "__weakref__")

    _ctx: Optional[ctypes.c_void_p]
    _closed_text = "operation on a closed object"

    def close(self) -> None:
        """Wipe the key schedule and release it; closing twice does nothing."""
        ctx, self._ctx = self._ctx, None
        if ctx is not None:
            _delete_ctx(ctx)

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has run."""
        return self._ctx is None

    def _raise_closed(self) -> NoReturn:
        raise ValueError(self._closed_text)

    def __enter__(self: _Handle) -> _Handle:
        if self._ctx is None:
            self._raise_closed()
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
        return f"<talven.{type(self).__name__} {'closed' if self._ctx is None else 'open'}>"
