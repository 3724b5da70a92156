# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Exceptions of the talven package.

Every failure that the library reports, and every argument that the package
refuses before calling the library, raises a :class:`TalvenError`. Its
``status`` is the library's number for the condition: a generator's status code
(``QR_ERR_PARAM`` 2, ``QR_ERR_CRYPT`` 4) or the negative result of a re-keying,
sealing or ``aes_`` call. When one is raised, nothing has been written: no code
is returned, and a :class:`~talven.Context`, an :class:`~talven.Aes` object and
the default key keep their former state.
"""

from __future__ import annotations

__all__ = [
    "TalvenError",
    "ParamError",
    "KeyLengthError",
    "CryptError",
    "OK",
    "ERR_PARAM",
    "ERR_CRYPT",
    "AES_ERR_INVALID_KEY_LENGTH",
    "AES_ERR_INVALID_INPUT_LENGTH",
    "AES_ERR_BAD_INPUT",
]

OK = 0
"""``QR_OK``: the code was written."""
ERR_PARAM = 2
"""``QR_ERR_PARAM``: an argument was rejected or a text field did not parse."""
ERR_CRYPT = 4
"""``QR_ERR_CRYPT``: sealing reported failure."""
AES_ERR_INVALID_KEY_LENGTH = -0x0800
"""``QR_AES_ERR_INVALID_KEY_LENGTH``: a key of another size than 16, 24 or 32 bytes."""
AES_ERR_INVALID_INPUT_LENGTH = -0x0810
"""``QR_AES_ERR_INVALID_INPUT_LENGTH``: CBC data that is not whole 16-byte blocks."""
AES_ERR_BAD_INPUT = -0x0820
"""``QR_AES_ERR_BAD_INPUT``: a CFB128 offset outside 0 to 15."""


class TalvenError(Exception):
    """Base of every error of the package; ``status`` is the library's number."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


class ParamError(TalvenError, ValueError):
    """An argument outside what the call accepts (status ``ERR_PARAM`` for the
    code generators, the ``aes_`` error code for the block cipher calls)."""

    def __init__(self, message: str, status: int = ERR_PARAM) -> None:
        super().__init__(message, status)


class KeyLengthError(TalvenError, ValueError):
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
