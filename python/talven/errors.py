# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Exceptions of the talven package.

Every failure that the library reports, and every argument that the package
refuses before calling the library, raises a :class:`TalvenError`. Its
``status`` is the library's number for the condition: a generator's status code
(``QR_ERR_PARAM`` 2, ``QR_ERR_CRYPT`` 4) or the negative result of a re-keying,
sealing or ``aes_`` call; for :class:`DecodeError` the decoder's reason. When
one is raised, nothing has been written: no code is returned, and a
:class:`~talven.Context`, an :class:`~talven.Aes` object and the default key
keep their former state.
"""

from __future__ import annotations

from typing import Optional

from ._abi import AES_ERR_INVALID_KEY_LENGTH, ERR_CRYPT, ERR_PARAM

__all__ = ["TalvenError", "ParamError", "ParamTypeError", "KeyLengthError", "CryptError",
           "DecodeError", "NoDefaultKeyError"]


class TalvenError(Exception):
    """Base of every error of the package; ``status`` is the library's number."""

    def __init__(self, message: str, status: Optional[int]) -> None:
        super().__init__(message)
        self.status = status


class ParamError(TalvenError, ValueError):
    """An argument outside what the call accepts (status ``ERR_PARAM`` for the
    code generators, the ``aes_`` error code for the block cipher calls). The
    message starts with the argument's name."""

    def __init__(self, message: str, status: int = ERR_PARAM) -> None:
        super().__init__(message, status)


class ParamTypeError(ParamError, TypeError):
    """An argument of a type that the call does not take (also a ``TypeError``)."""


class KeyLengthError(ParamError):
    """A key of the wrong length: 16 bytes for contexts and key-change codes,
    16, 24 or 32 bytes for :class:`~talven.Aes` (status
    ``AES_ERR_INVALID_KEY_LENGTH``)."""

    def __init__(self, message: str, status: int = AES_ERR_INVALID_KEY_LENGTH) -> None:
        super().__init__(message, status)


class CryptError(TalvenError):
    """The AES module reported failure: status ``ERR_CRYPT`` from a generator,
    or the module's negative code from sealing or re-keying."""

    def __init__(self, message: str, status: int = ERR_CRYPT) -> None:
        super().__init__(message, status)


class NoDefaultKeyError(TalvenError):
    """The library holds no default key (sixteen zero bytes): it was built
    without a deployment key. ``status`` is None."""

    def __init__(self) -> None:
        super().__init__("this library was built without a deployment key: build with "
                         "-DTALVEN_DEFAULT_KEY_FILE, or give a key", None)


class DecodeError(TalvenError):
    """A code that a device refuses. ``reason`` (also ``status``) is the
    number of the first acceptance rule broken (1-12), ``reason_text`` the
    decoder's words for it, ``at`` where it broke (the record byte for rules
    4-11, the text position for rule 2, the text length for rule 1)."""

    def __init__(self, reason: int, reason_text: str, at: int = 0) -> None:
        super().__init__(f"rule {reason}: {reason_text}", reason)
        self.reason = reason
        self.reason_text = reason_text
        self.at = at
