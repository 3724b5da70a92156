# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""The Aes class against known answers and OpenSSL."""

from __future__ import annotations

import os

import pytest

import talven
from talven import _aes

# FIPS-197 Appendix C: plaintext 00112233..FF under the keys 000102...
FIPS_PLAIN = bytes.fromhex("00112233445566778899aabbccddeeff")
FIPS = [
    (bytes(range(16)), "69c4e0d86a7b0430d8cdb78070b4c55a"),
    (bytes(range(24)), "dda97ca4864cdfe06eaf70a0ec0d7191"),
    (bytes(range(32)), "8ea2b7ca516745bfeafc49904b496089"),
]


@pytest.mark.parametrize("key, cipher", FIPS, ids=["128", "192", "256"])
def test_fips197_blocks_both_ways(key, cipher):
    with talven.Aes(key) as enc, talven.Aes(key, decrypt=True) as dec:
        for mode in (talven.ENCRYPT, 2, -1, 2**31 - 1):
            assert enc.ecb(FIPS_PLAIN, mode).hex() == cipher
        assert dec.ecb(bytes.fromhex(cipher), talven.DECRYPT) == FIPS_PLAIN
        # A schedule of the wrong direction gives other bytes, not an error.
        assert enc.ecb(bytes.fromhex(cipher), talven.DECRYPT) != FIPS_PLAIN


@pytest.mark.parametrize("key_len", [16, 24, 32])
def test_streams_split_over_calls_match_openssl(openssl, key_len):
    key, iv, data = os.urandom(key_len), os.urandom(16), os.urandom(64)
    cbc_enc = openssl.crypt("cbc", key, data, iv=iv)
    cfb_enc = openssl.crypt("cfb", key, data, iv=iv)

    with talven.Aes(key, iv=iv) as aes:
        assert aes.cbc(data[:32]) + aes.cbc(data[32:]) == cbc_enc
        assert aes.iv == cbc_enc[-16:]
    with talven.Aes(key, decrypt=True, iv=iv) as aes:  # decrypts by default
        assert aes.cbc(cbc_enc[:16]) + aes.cbc(cbc_enc[16:], talven.DECRYPT) == data
        assert aes.iv == cbc_enc[-16:]

    for mode, src, want in ((talven.ENCRYPT, data, cfb_enc), (talven.DECRYPT, cfb_enc, data)):
        with talven.Aes(key, iv=iv) as aes:  # CFB uses the encryption schedule both ways
            out, offsets = b"", []
            for n in (5, 30, 29):
                out += aes.cfb128(src[len(out):len(out) + n], mode)
                offsets.append(aes.iv_off)
            assert out == want and offsets == [5, 3, 0]


def test_cfb_from_a_set_offset(openssl):
    key, iv, data = os.urandom(16), os.urandom(16), os.urandom(37)
    with talven.Aes(key) as aes:
        aes.iv, aes.iv_off = iv, 7
        out = aes.cfb128(data)
        assert aes.iv_off == 12
    # From offset 7 the first 9 bytes use IV bytes 7-15 as they are, with no
    # block encrypted first; the stream then goes on from those 9 cipher bytes.
    assert out[:9] == bytes(d ^ k for d, k in zip(data, iv[7:]))
    assert out[9:] == openssl.crypt("cfb", key, data[9:], iv=iv[:7] + out[:9])


def test_long_data_goes_in_several_calls(monkeypatch, openssl):
    key, iv, data = os.urandom(16), os.urandom(16), os.urandom(100)
    monkeypatch.setattr(_aes, "_MAX_CALL", 32)
    with talven.Aes(key, iv=iv) as aes:
        assert aes.cbc(data[:96]) == openssl.crypt("cbc", key, data[:96], iv=iv)
    with talven.Aes(key, iv=iv) as aes:
        assert aes.cfb128(data) == openssl.crypt("cfb", key, data, iv=iv)


@pytest.mark.parametrize("call, exc, status", [
    (lambda a: a.cbc(bytes(17)), talven.ParamError, talven.AES_ERR_INVALID_INPUT_LENGTH),
    (lambda a: a.cbc(bytes(8), talven.DECRYPT), talven.ParamError, talven.AES_ERR_INVALID_INPUT_LENGTH),
    (lambda a: a.ecb(bytes(15)), talven.ParamError, talven.AES_ERR_INVALID_INPUT_LENGTH),
    (lambda a: a.cfb128(bytes(4), 2**31), talven.ParamError, talven.ERR_PARAM),
    (lambda a: setattr(a, "iv_off", 16), talven.ParamError, talven.AES_ERR_BAD_INPUT),
    (lambda a: setattr(a, "iv_off", -1), talven.ParamError, talven.AES_ERR_BAD_INPUT),
    (lambda a: setattr(a, "iv", bytes(15)), talven.ParamError, talven.AES_ERR_BAD_INPUT),
    (lambda a: a.set_key(bytes(20)), talven.KeyLengthError, talven.AES_ERR_INVALID_KEY_LENGTH),
    (lambda a: a.set_key(bytes(64), decrypt=True), talven.KeyLengthError,
     talven.AES_ERR_INVALID_KEY_LENGTH),
])
def test_refused_calls_keep_key_iv_and_offset(call, exc, status):
    key, iv = bytes(range(16)), bytes(range(16, 32))
    with talven.Aes(key, iv=iv) as aes:
        aes.cfb128(b"abc")
        state = (aes.iv, aes.iv_off)
        with pytest.raises(exc) as info:
            call(aes)
        assert info.value.status == status
        assert (aes.iv, aes.iv_off) == state
        assert aes.ecb(FIPS_PLAIN).hex() == FIPS[0][1]


def test_bad_key_sizes_refused_at_construction():
    for n in (0, 8, 15, 17, 20, 33):
        with pytest.raises(talven.KeyLengthError):
            talven.Aes(bytes(n))


@pytest.mark.parametrize("mode", [1, -1, 2**31 - 1, -2**31])
def test_any_nonzero_mode_encrypts(openssl, mode):
    key, data, iv = bytes(range(16)), bytes(range(64)), bytes(range(16, 32))
    with talven.Aes(key) as aes:
        assert aes.ecb(data[:16], mode) == openssl.crypt("ecb", key, data[:16])
    with talven.Aes(key, iv=iv) as aes:
        assert aes.cbc(data, mode) == openssl.crypt("cbc", key, data, iv=iv)
