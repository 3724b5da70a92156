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


def access(ctx, *, ident=7, dt1=GOOD[0], dt2=GOOD[1], t1=GOOD[2], t2=GOOD[3], values=(1, 2, 3, 4)):
    return ctx.access(ident, dt1, dt2, t1, t2, values)


P, K = talven.ParamError, talven.KeyLengthError
ERR = talven.ERR_PARAM
KEYLEN = talven.AES_ERR_INVALID_KEY_LENGTH

CASES = [
    # (what, call on a context, exception, status)
    ("id4 negative", lambda c: c.id4(-1), P, ERR),
    ("id4 above 32 bits", lambda c: c.id4(1 << 32), P, ERR),
    ("id7 above 56 bits", lambda c: c.id7(1 << 56), P, ERR),
    ("id4 not an integer", lambda c: c.id4(7.0), TypeError, None),
    ("light mode 0", lambda c: c.light(0, 0, 200), P, ERR),
    ("light mode 4", lambda c: c.light(4, 0), P, ERR),
    ("light mode 256 (would wrap to 0)", lambda c: c.light(256 + 1, 0), P, ERR),
    ("light value 99", lambda c: c.light(3, 0, 99), P, ERR),
    ("light value 501", lambda c: c.light(3, 0, 501), P, ERR),
    ("light mode 3 without value", lambda c: c.light(3, 0), P, ERR),
    ("light value 65536", lambda c: c.light(1, 0, 65536), P, ERR),
    ("light level 3", lambda c: c.light(1, 3), P, ERR),
    ("key_change 15 bytes", lambda c: c.key_change(bytes(15)), K, KEYLEN),
    ("key_change text", lambda c: c.key_change("0" * 16), TypeError, None),
    ("rekey 17 bytes", lambda c: c.rekey(bytes(17)), K, KEYLEN),
    ("seal 47 bytes", lambda c: c.seal(bytes(47)), P, ERR),
    ("access bad separator", lambda c: access(c, dt1="2024/03/01T08:00:00"), P, ERR),
    ("access no seconds", lambda c: access(c, dt2="2024-12-31T23:59"), P, ERR),
    ("access empty time2", lambda c: access(c, t2=""), P, ERR),
    ("access date-time of 20 characters", lambda c: access(c, dt1=GOOD[0] + "0"), P, ERR),
    ("access time of 9 characters", lambda c: access(c, t1="08:00:00 "), P, ERR),
    ("access NUL in a text", lambda c: access(c, t1="08:00\0"), P, ERR),
    ("access non-ASCII", lambda c: access(c, t2="08:00:0\u0660"), P, ERR),
    ("access a date only", lambda c: access(c, dt1=dt.date(2024, 3, 1)), TypeError, None),
    ("access three values", lambda c: access(c, values=(1, 2, 3)), P, ERR),
    ("access value 65536", lambda c: access(c, values=(1, 2, 3, 65536)), P, ERR),
    ("access ident negative", lambda c: access(c, ident=-1), P, ERR),
]


@pytest.mark.parametrize("call, exc, status", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_refused_calls_raise_and_change_nothing(call, exc, status):
    with talven.Context(SAMPLE_KEY) as ctx:
        before = ctx.id4(7)
        with pytest.raises(exc) as info:
            call(ctx)
        if status is not None:
            assert isinstance(info.value, talven.TalvenError) and isinstance(info.value, ValueError)
            assert info.value.status == status
        assert ctx.id4(7) == before  # the context kept its key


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
