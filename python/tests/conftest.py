# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Shared fixtures: the project's files, OpenSSL's libcrypto as the independent
AES oracle, and the default key restored after every test."""

from __future__ import annotations

import ctypes
import ctypes.util
import json
import os
import pathlib

import pytest

import talven

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

SAMPLE_KEY = bytes.fromhex("2B7E151628AED2A6ABF7158809CF4F3C")
RAMP_KEY = bytes.fromhex("00112233445566778899AABBCCDDEEFF")


class OpenSSL:
    """AES through libcrypto's EVP interface, no padding."""

    def __init__(self) -> None:
        name = ctypes.util.find_library("crypto")
        if name is None:
            raise RuntimeError("libcrypto not found: the tests need OpenSSL (libssl-dev)")
        lib = ctypes.CDLL(name)
        lib.EVP_get_cipherbyname.restype = ctypes.c_void_p
        lib.EVP_get_cipherbyname.argtypes = [ctypes.c_char_p]
        lib.EVP_CIPHER_CTX_new.restype = ctypes.c_void_p
        lib.EVP_CIPHER_CTX_free.argtypes = [ctypes.c_void_p]
        lib.EVP_CipherInit_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                          ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        lib.EVP_CIPHER_CTX_set_padding.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.EVP_CipherUpdate.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                         ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_int]
        self.lib = lib

    def crypt(self, mode: str, key: bytes, data: bytes, *, iv: bytes | None = None,
              encrypt: bool = True) -> bytes:
        """``mode`` is ecb, cbc or cfb (CFB with a 128-bit segment)."""
        lib = self.lib
        cipher = lib.EVP_get_cipherbyname(f"aes-{len(key) * 8}-{mode}".encode())
        assert cipher, mode
        ctx = lib.EVP_CIPHER_CTX_new()
        try:
            assert lib.EVP_CipherInit_ex(ctx, cipher, None, key, iv, int(encrypt)) == 1
            lib.EVP_CIPHER_CTX_set_padding(ctx, 0)
            out = ctypes.create_string_buffer(len(data) + 16)
            n = ctypes.c_int()
            assert lib.EVP_CipherUpdate(ctx, out, ctypes.byref(n), data, len(data)) == 1
            assert n.value == len(data)
            return out.raw[: n.value]
        finally:
            lib.EVP_CIPHER_CTX_free(ctx)

    def open_code(self, key: bytes, code: str) -> bytes:
        """The plain record inside a code: AES-128-CBC decryption, zero IV."""
        assert len(code) == 96 and code == code.upper()
        return self.crypt("cbc", key, bytes.fromhex(code), iv=bytes(16), encrypt=False)


@pytest.fixture(scope="session")
def openssl() -> OpenSSL:
    return OpenSSL()


@pytest.fixture(scope="session")
def vectors() -> dict:
    with open(SOURCE_DIR / "docs" / "vectors.json", encoding="utf-8") as f:
        return json.load(f)


@pytest.fixture(autouse=True)
def keep_default_key():
    saved = talven.default_key
    yield
    talven.default_key = saved


@pytest.fixture
def example_program() -> str:
    path = os.environ.get("TALVEN_EXAMPLE")
    if not path:
        pytest.skip("TALVEN_EXAMPLE (the built talven_example) not set")
    return path


def pytest_report_header(config):
    # The suite names the library it tests; it never tests a copy that the
    # system loader happened to find.
    if not os.path.isabs(talven.library_path):
        raise pytest.UsageError(f"talven loaded {talven.library_path} through the system loader: "
                                "set TALVEN_LIBRARY or install the wheel, which carries its library")
    return f"talven {talven.__version__}: library {talven.library_path}"
