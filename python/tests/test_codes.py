# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Codes from Python against the published vectors, the C example and an
independent AES."""

from __future__ import annotations

import datetime as dt
import subprocess
import threading

import pytest

import talven
from conftest import RAMP_KEY, SAMPLE_KEY


def make_code(ctx: talven.Context, kind: str, args: dict) -> str:
    if kind == "id4":
        return ctx.id4(args["id"])
    if kind == "id7":
        return ctx.id7(args["id"])
    if kind == "light":
        return ctx.light(args["mode"], args["level"], args["value"])
    if kind == "setkey":
        return ctx.key_change(bytes.fromhex(args["new_key"]))
    if kind == "setdefaultkey":
        talven.default_key = bytes.fromhex(args["default_key"])
        return ctx.default_key_change()
    if kind == "access":
        values = [args[f"value{i}"] for i in range(1, 5)]
        # Some vectors carry texts that only the library's own reading takes.
        return ctx.access(args["ident"], args["datetime1"], args["datetime2"],
                          args["time1"], args["time2"], values, raw=True)
    raise AssertionError(f"unknown kind {kind}")


def test_every_vector(vectors, openssl):
    cases = vectors["cases"]
    assert {c["kind"] for c in cases} == {"id4", "id7", "light", "setkey", "setdefaultkey", "access"}
    for case in cases:
        key = bytes.fromhex(case["key"])
        with talven.Context(key) as ctx:
            code = make_code(ctx, case["kind"], case["args"])
        assert code == case["code"], case
        assert openssl.open_code(key, code).hex().upper() == case["plain"], case
        # The record seals and formats to the same code through seal and to_hex.
        with talven.Context(key) as ctx:
            assert talven.to_hex(ctx.seal(bytes.fromhex(case["plain"]))) == code


def test_codes_equal_the_c_example(example_program):
    # The example seals under the default key of the library it was linked
    # with, the very file this package loaded.
    if talven.default_key == bytes(16):
        pytest.skip("the library was built without a deployment key")
    out = subprocess.run([example_program], check=True, capture_output=True, text=True).stdout
    printed = {line[:12].strip(): line[12:].strip() for line in out.splitlines()}
    with talven.Context.default() as ctx:
        mine = {
            "id4 7": ctx.id4(7),
            "id4 4242": ctx.id4(4242),
            "id7 515": ctx.id7(515),
            "id7 max": ctx.id7(0x00FFFFFFFFFFFFFF),
            "light": ctx.light(3, 2, 250),
            "set key": ctx.key_change(bytes.fromhex("00112233445566778899AABBCCDDEEFF")),
            "default key": ctx.default_key_change(),
            "access 7": ctx.access(7, "2024-03-01T08:00:00", "2024-12-31T23:59:59",
                                   "08:00:00", "18:30:00", (1, 258, 0, 65535)),
        }
    assert printed == mine


@pytest.mark.parametrize("dt1, dt2, t1, t2, same_as", [
    (dt.datetime(2024, 3, 1, 8, 0, 0), dt.datetime(2024, 12, 31, 23, 59, 59), dt.time(8, 0),
     dt.time(18, 30), ("2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00", "18:30:00")),
    # Objects carry the second: microseconds and the time zone are left out.
    (dt.datetime(1999, 1, 2, 3, 4, 5, 999999, tzinfo=dt.timezone.utc),
     dt.datetime(2100, 2, 28), dt.time(0, 0, 0, 1), dt.time(23, 59, 59, tzinfo=dt.timezone.utc),
     ("1999-01-02T03:04:05", "2100-02-28T00:00:00", "00:00:00", "23:59:59")),
    # Years below 1000 keep four digits.
    (dt.datetime(1, 1, 1), dt.datetime(999, 12, 31, 23, 59, 59), dt.time(0), dt.time(0),
     ("0001-01-01T00:00:00", "0999-12-31T23:59:59", "00:00:00", "00:00:00")),
])
def test_objects_and_texts_give_the_same_code(dt1, dt2, t1, t2, same_as):
    with talven.Context(RAMP_KEY) as ctx:
        assert ctx.access(9, dt1, dt2, t1, t2, (1, 2, 3, 4)) == ctx.access(9, *same_as, (1, 2, 3, 4))
        assert ctx.access(9, dt1, dt2, t1, t2, (1, 2, 3, 4)) == \
            ctx.access(9, *same_as, (1, 2, 3, 4), raw=True)
        # Mixed too: objects for the first pair, texts for the second.
        assert ctx.access(9, dt1, same_as[1], t1, same_as[3], [1, 2, 3, 4]) == \
            ctx.access(9, *same_as, [1, 2, 3, 4])


def test_values_default_to_zero_and_raw_texts_reach_the_library(openssl):
    with talven.Context(SAMPLE_KEY) as ctx:
        assert ctx.access(7, *STRICT) == ctx.access(7, *STRICT, (0, 0, 0, 0))
        # The library's own reading takes unpadded fields; strict checks do not.
        loose = ("2024-3-1T8:0:0", "2024-12-31T23:59:59", "8:0:0", "18:30:00")
        assert ctx.access(7, *loose, raw=True) == ctx.access(7, *STRICT)
        # raw hands through what the calendar refuses; the record holds it as read.
        plain = openssl.open_code(SAMPLE_KEY, ctx.access(7, "2025-02-29T00:00:00",
                                                         "2025-01-01T00:00:00", "25:00:00",
                                                         "00:00:00", raw=True))
        assert plain[10:12] == bytes([29, 2]) and plain[28] == 25  # day, month; time1 hour


STRICT = ("2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00", "18:30:00")


def test_light_value_is_ignored_outside_mode_3(openssl):
    with talven.Context(SAMPLE_KEY) as ctx:
        code = ctx.light(2, 1)
        assert ctx.light(2, 1, 65535) == code
        assert openssl.open_code(SAMPLE_KEY, code)[8:14] == bytes([1, 0, 2, 1, 0, 0])


def test_threads_share_one_context():
    with talven.Context(SAMPLE_KEY) as ctx:
        jobs = [(ctx.id4, (n,)) for n in range(40)] + [(ctx.id7, (n << 30,)) for n in range(40)]
        jobs += [(ctx.light, (3, n % 3, 100 + n)) for n in range(40)]
        jobs += [(ctx.key_change, (bytes([n]) * 16,)) for n in range(20)]
        jobs += [(ctx.access, (n, "2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00",
                               "18:30:00", (n, 0, 0, 0))) for n in range(20)]
        expected = [fn(*args) for fn, args in jobs]
        assert len(set(expected)) == len(jobs)
        start = threading.Barrier(4)
        wrong: list = []

        def work(offset: int) -> None:
            start.wait()
            for _ in range(30):
                for i in range(len(jobs)):
                    j = (i + offset) % len(jobs)
                    fn, args = jobs[j]
                    if fn(*args) != expected[j]:
                        wrong.append((j, args))

        threads = [threading.Thread(target=work, args=(k * 37,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert wrong == []


def test_rekey_and_key_change_are_apart():
    other = bytes(range(16))
    with talven.Context(SAMPLE_KEY) as ctx, talven.Context(other) as fresh:
        before = ctx.id4(7)
        ctx.key_change(other)                # makes a code, keeps the key
        assert ctx.id4(7) == before
        ctx.rekey(other)                     # changes the key, makes no code
        assert ctx.id4(7) == fresh.id4(7) != before


def test_default_key_reads_and_writes_the_library(openssl):
    new = bytes(range(100, 116))
    if talven.default_key == bytes(16):  # a library built without a deployment key
        talven.default_key = bytes(range(50, 66))
    old_ctx = talven.Context.default()
    old_key = talven.default_key
    talven.default_key = bytearray(new)
    assert talven.default_key == new and talven.KEY_LEN == 16
    with old_ctx, talven.Context.default() as new_ctx:
        # Earlier contexts keep their key, later ones take the new bytes.
        assert openssl.open_code(old_key, old_ctx.id4(1))[:4] == b"PRSQ"
        plain = openssl.open_code(new, new_ctx.default_key_change())
        assert plain[:10] == b"PRSQ\xa5\xa5\xa5\xa5\x00\x10" and plain[10:26] == new


def test_writable_keys_are_read_in_place():
    from talven import _check

    key = bytearray(SAMPLE_KEY)
    view = _check.key16(key, "key")
    key[0] ^= 1                          # the library is handed the caller's own bytes
    assert bytes(view)[0] == key[0]
    key[0] ^= 1
    del view
    for given in (key, memoryview(key)):
        ctx = talven.Context(given)
        key[:] = bytes(16)               # the caller clears its copy; the context keeps the key
        with ctx, talven.Context(SAMPLE_KEY) as same:
            assert ctx.id4(7) == same.id4(7)
            assert ctx.decode(same.key_change(key)).key == bytes(16)
        key[:] = SAMPLE_KEY
    with talven.Aes(bytearray(range(24))) as aes:
        assert aes.ecb(bytes(16)) == talven.Aes(bytes(range(24))).ecb(bytes(16))
