# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Decoding through the device decoder: the published vectors, the negative
cases with their reasons, and any valid arguments to any generator."""

from __future__ import annotations

import datetime as dt
import hashlib

import pytest

import talven
from conftest import SAMPLE_KEY

try:
    from hypothesis import given, settings, strategies as st
except ImportError:  # an interpreter without hypothesis runs the rest
    given = None


def expected(case: dict):
    a = case["args"]
    kind = case["kind"]
    if kind == "id4":
        return talven.Id4Code(a["id"])
    if kind == "id7":
        return talven.Id7Code(a["id"])
    if kind == "light":
        return talven.LightCode(a["mode"], a["level"], a["value"] if a["mode"] == 3 else 0)
    if kind == "setkey":
        return talven.KeyChangeCode(bytearray.fromhex(a["new_key"]))
    if kind == "setdefaultkey":
        return talven.KeyChangeCode(bytearray.fromhex(a["default_key"]))
    return None  # access: compared field by field below


def test_every_vector_decodes_to_its_arguments(vectors):
    for case in vectors["cases"]:
        key = bytes.fromhex(case["key"])
        got = talven.decode(key, case["code"])
        with talven.Context(key) as ctx:
            assert ctx.decode(case["code"]) == got == ctx.decode(case["code"].lower().encode())
        if case["kind"] == "access":
            a = case["args"]
            assert isinstance(got, talven.AccessCode)
            assert got.ident == a["ident"]
            assert got.values == (a["value1"], a["value2"], a["value3"], a["value4"])
            # The vectors' texts may be unpadded: compare through the library's reading.
            d1 = [int(x) for x in a["datetime1"].replace("T", "-").replace(":", "-").split("-")]
            assert got.datetime1 == dt.datetime(*d1)
            assert got.time2 == dt.time(*(int(x) for x in a["time2"].split(":")))
        else:
            assert got == expected(case), case


def test_negative_vectors_are_refused_with_their_reason(vectors):
    assert vectors["negative"]
    for case in vectors["negative"]:
        with pytest.raises(talven.DecodeError) as info:
            talven.decode(bytes.fromhex(case["key"]), case["code"])
        err = info.value
        assert err.reason == err.status == case["reason"], case
        assert err.reason_text and str(err) == f"rule {err.reason}: {err.reason_text}"


def test_one_line_ending_is_stripped():
    with talven.Context(SAMPLE_KEY) as ctx:
        code = ctx.id4(7)
        for end in ("\n", "\r", "\r\n"):
            assert ctx.decode(code + end) == talven.Id4Code(7), repr(end)
            assert ctx.decode((code + end).encode()) == talven.Id4Code(7), repr(end)
        for text in (code + "\n\n", code + "\n\r", code + " \n"):
            with pytest.raises(talven.DecodeError):
                ctx.decode(text)


def test_where_a_text_breaks():
    with talven.Context(SAMPLE_KEY) as ctx:
        code = ctx.id4(7)
        cases = [(code[:95], 1, 95), (code + "0", 1, 97), (code[:10] + "\u00e9" + code[11:], 2, 10),
                 ("", 1, 0)]
        for text, reason, at in cases:
            with pytest.raises(talven.DecodeError) as info:
                ctx.decode(text)
            assert (info.value.reason, info.value.at) == (reason, at), text


def test_carried_key_comes_in_a_buffer_the_caller_can_clear():
    new = bytes(range(16))
    with talven.Context(SAMPLE_KEY) as ctx:
        got = ctx.decode(ctx.key_change(new))
    assert isinstance(got.key, bytearray) and got.key == new
    # Logs see the fingerprint only: sha256: and 8 hex digits of the key's SHA-256.
    assert repr(got) == "KeyChangeCode(key='sha256:%s')" % hashlib.sha256(new).hexdigest()[:8]
    got.key[:] = bytes(16)
    # The thread's own result buffer holds no copy of it.
    assert bytes(talven._decode._local.key) == bytes(16)


if given is not None:
    datetimes = st.datetimes(min_value=dt.datetime(1, 1, 1), max_value=dt.datetime(9999, 12, 31, 23, 59, 59))
    times = st.times()
    u16 = st.integers(0, 0xFFFF)
    kinds = st.one_of(
        st.tuples(st.just("id4"), st.integers(0, 2**32 - 1)),
        st.tuples(st.just("id7"), st.integers(0, 2**56 - 1)),
        st.tuples(st.just("light"), st.integers(1, 2), st.integers(0, 2), st.none() | u16),
        st.tuples(st.just("light"), st.just(3), st.integers(0, 2), st.integers(100, 500)),
        st.tuples(st.just("setkey"), st.binary(min_size=16, max_size=16)),
        st.tuples(st.just("access"), st.integers(0, 2**32 - 1), st.tuples(datetimes, datetimes).map(sorted),
                  times, times, st.tuples(u16, u16, u16, u16), st.booleans()),
    )

    @settings(max_examples=300, deadline=None, database=None)
    @given(st.binary(min_size=16, max_size=16), kinds)
    def test_any_valid_arguments_decode_to_the_same_fields(key, args):
        with talven.Context(key) as ctx:
            kind = args[0]
            if kind == "id4":
                assert ctx.decode(ctx.id4(args[1])) == talven.Id4Code(args[1])
            elif kind == "id7":
                assert ctx.decode(ctx.id7(args[1])) == talven.Id7Code(args[1])
            elif kind == "light":
                _, mode, level, value = args
                want = talven.LightCode(mode, level, value if mode == 3 else 0)
                assert ctx.decode(ctx.light(mode, level, value)) == want
            elif kind == "setkey":
                assert ctx.decode(ctx.key_change(args[1])).key == args[1]
            else:
                _, ident, (d1, d2), t1, t2, values, as_text = args
                if as_text:  # the same moments as texts
                    got = ctx.decode(ctx.access(ident, d1.isoformat("T", "seconds"),
                                                d2.isoformat("T", "seconds"),
                                                t1.isoformat("seconds"), t2.isoformat("seconds"), values))
                else:
                    got = ctx.decode(ctx.access(ident, d1, d2, t1, t2, values))
                assert got == talven.AccessCode(ident, d1.replace(microsecond=0), d2.replace(microsecond=0),
                                                t1.replace(microsecond=0), t2.replace(microsecond=0), values)
else:
    def test_any_valid_arguments_decode_to_the_same_fields():
        pytest.skip("hypothesis is not installed for this interpreter (Debian: python3-hypothesis)")
