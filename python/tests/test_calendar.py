# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Access texts are checked as the companion checks them: the cases and the
reasons come from the table that the companion's tests read too."""

from __future__ import annotations

import datetime as dt

import pytest

import talven
from conftest import SAMPLE_KEY, SOURCE_DIR

GOOD = {"datetime1": "2024-03-01T08:00:00", "datetime2": "2024-12-31T23:59:59",
        "time1": "08:00:00", "time2": "18:30:00"}


def table():
    rows = []
    path = SOURCE_DIR / "tests" / "cases" / "calendar.tsv"
    for line in path.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            what, first, second, reason = line.split("\t")
            rows.append((what, first, second, reason))
    assert {r[0] for r in rows} == {"datetime", "time", "order"}
    return rows


def cases():
    # Each text in each place it may go: (arguments, refused argument or None, reason).
    out = []
    for what, first, second, reason in table():
        places = {"datetime": [("datetime1",), ("datetime2",)], "time": [("time1",), ("time2",)],
                  "order": [("datetime1", "datetime2")]}[what]
        for place in places:
            args = dict(GOOD)
            if what == "order":
                args.update(datetime1=first, datetime2=second)
                refused = "datetime2"
            else:
                # The other date-time brackets the text so that order never decides.
                if place[0] == "datetime1":
                    args["datetime2"] = "9999-12-31T23:59:59"
                elif place[0] == "datetime2":
                    args["datetime1"] = "0001-01-01T00:00:00"
                args[place[0]] = first
                refused = place[0]
            out.append(pytest.param(args, None if reason == "ok" else refused, reason,
                                    id=f"{'-'.join(place)}={first}" + (f",{second}" if what == "order" else "")))
    return out


@pytest.mark.parametrize("args, refused, reason", cases())
def test_table_of_calendar_cases(args, refused, reason, openssl):
    with talven.Context(SAMPLE_KEY) as ctx:
        if refused is None:
            code = ctx.access(7, **args)
            assert openssl.open_code(SAMPLE_KEY, code)[:4] == b"PRSQ"
            assert isinstance(ctx.decode(code), talven.AccessCode)
            return
        with pytest.raises(talven.ParamError) as info:
            ctx.access(7, **args)
        assert str(info.value) == f"{refused}: {reason}"
        assert info.value.status == talven.ERR_PARAM


def test_raw_hands_refused_texts_through_and_the_device_refuses_them():
    bad = dict(GOOD, datetime1="2025-13-45T99:99:99", datetime2="2025-03-01T08:00:00")
    with talven.Context(SAMPLE_KEY) as ctx:
        code = ctx.access(1, **bad, raw=True)
        with pytest.raises(talven.DecodeError) as info:
            ctx.decode(code)
        assert info.value.reason == 12
        # Year 0 passes the device's rules but no datetime holds it: refused with the same reason.
        code = ctx.access(1, **dict(GOOD, datetime1="0000-01-01T00:00:00"), raw=True)
        with pytest.raises(talven.DecodeError, match="outside 1-9999") as info:
            ctx.decode(code)
        assert info.value.reason == 12
        # Raw texts the library cannot read name their argument.
        with pytest.raises(talven.ParamError, match=r"^time2: the library cannot read '8h'"):
            ctx.access(1, **dict(GOOD, time2="8h"), raw=True)


@pytest.mark.parametrize("value, text", [
    (dt.datetime(2024, 2, 29, 23, 59, 59, 999999), "2024-02-29T23:59:59"),
    (dt.datetime(2024, 2, 29, tzinfo=dt.timezone(dt.timedelta(hours=5))), "2024-02-29T00:00:00"),
])
def test_datetime_objects_are_written_to_the_second(value, text):
    with talven.Context(SAMPLE_KEY) as ctx:
        assert ctx.access(1, value, "9999-12-31T23:59:59", "00:00:00", "00:00:00") == \
            ctx.access(1, text, "9999-12-31T23:59:59", "00:00:00", "00:00:00")
        # The order is checked on what is written: 23:59:59 is not after itself.
        ctx.access(1, value, text, "00:00:00", "00:00:00")
