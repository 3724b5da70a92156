# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Every refused argument and reported failure raises its exception, and the
objects keep their state."""

from __future__ import annotations

import datetime as dt

import pytest

import talven
from conftest import SAMPLE_KEY

GOOD = ("2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00", "18:30:00")


def access(ctx, *, ident=7, dt1=GOOD[0], dt2=GOOD[1], t1=GOOD[2], t2=GOOD[3], values=(1, 2, 3, 4),
           raw=False):
    return ctx.access(ident, dt1, dt2, t1, t2, values, raw=raw)


P, T, K = talven.ParamError, talven.ParamTypeError, talven.KeyLengthError
ERR = talven.ERR_PARAM
KEYLEN = talven.AES_ERR_INVALID_KEY_LENGTH
AES_LEN, AES_BAD = talven.AES_ERR_INVALID_INPUT_LENGTH, talven.AES_ERR_BAD_INPUT


def set_default_key(value):
    talven.default_key = value


def values_iter():
    yield from (1, 2, 3, 4, 5)


# Every argument error of every public call: (what, call on a context and an
# Aes object, exception, status, start of the message naming the argument).
CASES = [
    ("id4 negative", lambda c, a: c.id4(-1), P, ERR, "ident:"),
    ("id4 above 32 bits", lambda c, a: c.id4(1 << 32), P, ERR, "ident:"),
    ("id7 above 56 bits", lambda c, a: c.id7(1 << 56), P, ERR, "ident:"),
    ("id4 not an integer", lambda c, a: c.id4(7.0), T, ERR, "ident:"),
    ("id4 a bool", lambda c, a: c.id4(True), T, ERR, "ident:"),
    ("id7 text", lambda c, a: c.id7("7"), T, ERR, "ident:"),
    ("light mode 0", lambda c, a: c.light(0, 0, 200), P, ERR, "mode:"),
    ("light mode 4", lambda c, a: c.light(4, 0), P, ERR, "mode:"),
    ("light mode 256 (would wrap to 0)", lambda c, a: c.light(256 + 1, 0), P, ERR, "mode:"),
    ("light value 99", lambda c, a: c.light(3, 0, 99), P, ERR, "value:"),
    ("light value 501", lambda c, a: c.light(3, 0, 501), P, ERR, "value:"),
    ("light mode 3 without value", lambda c, a: c.light(3, 0), P, ERR, "value is required in mode 3"),
    ("light value 65536", lambda c, a: c.light(1, 0, 65536), P, ERR, "value:"),
    ("light level 3", lambda c, a: c.light(1, 3), P, ERR, "level:"),
    ("light level text", lambda c, a: c.light(1, "0"), T, ERR, "level:"),
    ("key_change 15 bytes", lambda c, a: c.key_change(bytes(15)), K, KEYLEN, "new_key:"),
    ("key_change text", lambda c, a: c.key_change("0" * 16), T, ERR, "new_key:"),
    ("rekey 17 bytes", lambda c, a: c.rekey(bytes(17)), K, KEYLEN, "key:"),
    ("seal 47 bytes", lambda c, a: c.seal(bytes(47)), P, ERR, "record:"),
    ("seal text", lambda c, a: c.seal("x" * 48), T, ERR, "record:"),
    ("access bad separator", lambda c, a: access(c, dt1="2024/03/01T08:00:00"), P, ERR, "datetime1:"),
    ("access no seconds", lambda c, a: access(c, dt2="2024-12-31T23:59"), P, ERR, "datetime2:"),
    ("access empty time2", lambda c, a: access(c, t2=""), P, ERR, "time2:"),
    ("access date-time of 20 characters", lambda c, a: access(c, dt1=GOOD[0] + "0"), P, ERR, "datetime1:"),
    ("access time of 9 characters", lambda c, a: access(c, t1="08:00:00 "), P, ERR, "time1:"),
    ("access NUL in a text", lambda c, a: access(c, t1="08:00\0"), P, ERR, "time1:"),
    ("access non-ASCII digit", lambda c, a: access(c, t2="08:00:0\u0660"), P, ERR, "time2:"),
    ("access raw too long", lambda c, a: access(c, t1="08:00:00 ", raw=True), P, ERR, "time1:"),
    ("access raw non-ASCII", lambda c, a: access(c, dt1="2024-03-01T08:00:0\u00e9", raw=True), P, ERR,
     "datetime1:"),
    ("access a date only", lambda c, a: access(c, dt1=dt.date(2024, 3, 1)), T, ERR, "datetime1:"),
    ("access a number for a time", lambda c, a: access(c, t1=800), T, ERR, "time1:"),
    ("access three values", lambda c, a: access(c, values=(1, 2, 3)), P, ERR, "values:"),
    ("access five values", lambda c, a: access(c, values=(1, 2, 3, 4, 5)), P, ERR, "values:"),
    ("access five values, a list", lambda c, a: access(c, values=[1, 2, 3, 4, 5]), P, ERR, "values:"),
    ("access five values, an iterator", lambda c, a: access(c, values=values_iter()), P, ERR, "values:"),
    ("access values not a sequence", lambda c, a: access(c, values=7), T, ERR, "values:"),
    ("access values a text", lambda c, a: access(c, values="1234"), T, ERR, "values:"),
    ("access value 65536", lambda c, a: access(c, values=(1, 2, 3, 65536)), P, ERR, "values[3]:"),
    ("access value negative", lambda c, a: access(c, values=[0, -1, 0, 0]), P, ERR, "values[1]:"),
    ("access value a float", lambda c, a: access(c, values=(1.0, 2, 3, 4)), T, ERR, "values[0]:"),
    ("access ident negative", lambda c, a: access(c, ident=-1), P, ERR, "ident:"),
    ("decode a number", lambda c, a: c.decode(7), T, ERR, "text:"),
    ("module decode, short key", lambda c, a: talven.decode(bytes(15), "00" * 48), K, KEYLEN, "key:"),
    ("Context 15 bytes", lambda c, a: talven.Context(bytes(15)), K, KEYLEN, "key:"),
    ("Context text key", lambda c, a: talven.Context("k" * 16), T, ERR, "key:"),
    ("default_key 17 bytes", lambda c, a: set_default_key(bytes(17)), K, KEYLEN, "default_key:"),
    ("to_hex 49 bytes", lambda c, a: talven.to_hex(bytes(49)), P, ERR, "record:"),
    ("Aes 20-byte key", lambda c, a: talven.Aes(bytes(20)), K, KEYLEN, "key:"),
    ("Aes iv of 15 bytes", lambda c, a: talven.Aes(bytes(16), iv=bytes(15)), P, AES_BAD, "iv:"),
    ("Aes cbc 17 bytes", lambda c, a: a.cbc(bytes(17)), P, AES_LEN, "data:"),
    ("Aes cbc text", lambda c, a: a.cbc("x" * 16), T, ERR, "data:"),
    ("Aes ecb 15 bytes", lambda c, a: a.ecb(bytes(15)), P, AES_LEN, "block:"),
    ("Aes ecb mode not an int", lambda c, a: a.ecb(bytes(16), "1"), T, ERR, "mode:"),
    ("Aes cfb mode beyond int", lambda c, a: a.cfb128(bytes(4), 2**31), P, ERR, "mode:"),
    ("Aes iv_off 16", lambda c, a: setattr(a, "iv_off", 16), P, AES_BAD, "iv_off:"),
    ("Aes set_key 64 bytes", lambda c, a: a.set_key(bytes(64)), K, KEYLEN, "key:"),
]


@pytest.mark.parametrize("call, exc, status, named", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_refused_calls_raise_and_change_nothing(call, exc, status, named):
    with talven.Context(SAMPLE_KEY) as ctx, talven.Aes(SAMPLE_KEY) as aes:
        before = ctx.id4(7), talven.default_key
        with pytest.raises(exc) as info:
            call(ctx, aes)
        assert type(info.value) is exc
        assert isinstance(info.value, talven.TalvenError) and isinstance(info.value, ValueError)
        assert info.value.status == status
        assert str(info.value).startswith(named), str(info.value)
        assert (ctx.id4(7), talven.default_key) == before  # the context kept its key


def test_bad_keys_and_records_outside_a_context():
    saved = talven.default_key
    for bad in (bytes(15), bytes(17), b""):
        with pytest.raises(talven.KeyLengthError):
            talven.Context(bad)
        with pytest.raises(talven.KeyLengthError):
            talven.default_key = bad
    assert talven.default_key == saved
    with pytest.raises(talven.ParamError):
        talven.to_hex(bytes(49))


def test_closed_objects_refuse_use():
    ctx = talven.Context(SAMPLE_KEY)
    with ctx:
        ctx.id4(1)
    assert ctx.closed
    ctx.close()  # twice is fine
    for call in (lambda: ctx.id4(1), lambda: ctx.default_key_change(), lambda: ctx.seal(bytes(48)),
                 lambda: ctx.rekey(SAMPLE_KEY), lambda: ctx.__enter__()):
        with pytest.raises(ValueError, match="closed"):
            call()
    aes = talven.Aes(SAMPLE_KEY)
    aes.close()
    with pytest.raises(ValueError, match="closed"):
        aes.ecb(bytes(16))


def test_contexts_cannot_be_copied():
    import copy
    import pickle

    with talven.Context(SAMPLE_KEY) as ctx:
        with pytest.raises(TypeError):
            copy.copy(ctx)
        with pytest.raises(TypeError):
            pickle.dumps(ctx)


@pytest.mark.parametrize("name, call", [
    ("_gen_id4", lambda c: c.id4(7)),
    ("_gen_id7", lambda c: c.id7(7)),
    ("_gen_light", lambda c: c.light(1, 0)),
    ("_gen_set_key", lambda c: c.key_change(SAMPLE_KEY)),
    ("_gen_set_default_key", lambda c: c.default_key_change()),
    ("_gen_access", lambda c: access(c)),
])
def test_sealing_failure_raises_crypt_error(monkeypatch, name, call):
    # Stands in for a generator whose sealing step fails after scribbling on
    # its buffer: the status must surface, and no text with it.
    from talven import _context

    def failing(*args):
        args[-1].raw = b"X" * 96
        return talven.ERR_CRYPT

    monkeypatch.setattr(_context, name, failing)
    with talven.Context(SAMPLE_KEY) as ctx:
        with pytest.raises(talven.CryptError) as info:
            call(ctx)
        assert info.value.status == talven.ERR_CRYPT


@pytest.mark.parametrize("name, call", [
    ("_encrypt", lambda c: c.seal(bytes(48))),
    ("_set_ctx_key", lambda c: c.rekey(SAMPLE_KEY)),
])
def test_aes_module_failure_passes_its_code(monkeypatch, name, call):
    from talven import _context

    monkeypatch.setattr(_context, name, lambda *args: -0x0021)
    with talven.Context(SAMPLE_KEY) as ctx:
        with pytest.raises(talven.CryptError) as info:
            call(ctx)
        assert info.value.status == -0x0021
