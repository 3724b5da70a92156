# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""The calendar checks of access codes, in the words of the companion.

A date-time is exactly ``YYYY-MM-DDThh:mm:ss`` and a time of day exactly
``hh:mm:ss`` (ASCII digits), and each is a real moment: year 0001-9999, month
1-12, the day valid for its month and year (Gregorian leap years), hour 0-23,
minute and second 0-59. ``datetime2`` is not earlier than ``datetime1``.
"""

from __future__ import annotations

import datetime as _dt
import re
from typing import Any, List, Optional

_DATETIME_FORM = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}").fullmatch
_TIME_FORM = re.compile(r"[0-9]{2}:[0-9]{2}:[0-9]{2}").fullmatch
# The standard library's parsers take the exact forms above, and check the
# ranges in C: the fast path for texts that pass.
_parse_datetime = _dt.datetime.fromisoformat
_parse_time = _dt.time.fromisoformat

_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)


def shown(text: str) -> str:
    """A text quoted for a message: at most 40 characters, control characters as '?'."""
    cut = "".join("?" if ord(c) < 0x20 or c == "\x7f" else c for c in text[:40])
    return f"'{cut}...'" if len(text) > 40 else f"'{cut}'"


def _time_fault(t: str) -> str:
    hour, minute, second = int(t[0:2]), int(t[3:5]), int(t[6:8])
    if hour > 23:
        return f"hour {hour} is not 0-23"
    if minute > 59:
        return f"minute {minute} is not 0-59"
    if second > 59:
        return f"second {second} is not 0-59"
    return ""


def _days_in(year: int, month: int) -> int:
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    return 29 if month == 2 and leap else _DAYS[month - 1]


def datetime_fault(text: str) -> Optional[str]:
    """None for a real date-time in the exact form, else the reason."""
    if _DATETIME_FORM(text) is not None:
        try:
            _parse_datetime(text)
            return None
        except ValueError:
            pass
    expected = f"expected a date-time YYYY-MM-DDThh:mm:ss, got {shown(text)}"
    if _DATETIME_FORM(text) is None:
        return expected
    year, month, day = int(text[0:4]), int(text[5:7]), int(text[8:10])
    if year == 0:
        return f"{expected}: year 0000 does not exist"
    if not 1 <= month <= 12:
        return f"{expected}: month {month} is not 1-12"
    last = _days_in(year, month)
    if not 1 <= day <= last:
        return f"{expected}: day {day} is not 1-{last} in {text[:7]}"
    return f"{expected}: {_time_fault(text[11:])}"


def time_fault(text: str) -> Optional[str]:
    """None for a real time of day in the exact form, else the reason."""
    if _TIME_FORM(text) is not None:
        try:
            _parse_time(text)
            return None
        except ValueError:
            return f"expected a time hh:mm:ss, got {shown(text)}: {_time_fault(text)}"
    return f"expected a time hh:mm:ss, got {shown(text)}"


def order_fault(datetime1: str, datetime2: str) -> Optional[str]:
    """None unless datetime2 is earlier (both real, fixed-width texts)."""
    if datetime2 < datetime1:
        return f"{shown(datetime2)} is earlier than datetime1 {shown(datetime1)}"
    return None


# Two digits of every number below 100: writing an object out with these is
# twice as fast as isoformat(), which costs more than the library's reading.
_TWO = [f"{i:02d}" for i in range(100)]


def datetime_field(value: object, what: str) -> str:
    # The exact form and a real moment, or ParamError; objects are written out.
    if type(value) is str:
        if (len(value) == 19 and value[10] == "T" and value[4] == value[7] == "-"
                and value[13] == value[16] == ":"):
            try:
                _parse_datetime(value)  # with the separators fixed, digits only
                return value
            except ValueError:
                pass
        raise _refused(what, datetime_fault(value))
    if isinstance(value, _dt.datetime):
        # Local time as it stands, to the second; the year is 1-9999.
        t, y = _TWO, value.year
        return (f"{t[y // 100]}{t[y % 100]}-{t[value.month]}-{t[value.day]}"
                f"T{t[value.hour]}:{t[value.minute]}:{t[value.second]}")
    return _other(value, what, datetime_field, "a datetime.datetime or a text like '2024-03-01T08:00:00'")


def time_field(value: object, what: str) -> str:
    if type(value) is str:
        if len(value) == 8 and value[2] == value[5] == ":":
            try:
                _parse_time(value)
                return value
            except ValueError:
                pass
        raise _refused(what, time_fault(value))
    if isinstance(value, _dt.time):
        t = _TWO
        return f"{t[value.hour]}:{t[value.minute]}:{t[value.second]}"
    return _other(value, what, time_field, "a datetime.time or a text like '08:00:00'")


def _refused(what: str, fault: Optional[str]) -> Exception:
    from .errors import ParamError
    return ParamError(f"{what}: {fault or 'refused'}")


def _other(value: object, what: str, again: Any, accepted: str) -> str:
    from .errors import ParamTypeError
    if isinstance(value, str):  # a subclass of str
        return again(str(value), what)  # type: ignore[no-any-return]
    raise ParamTypeError(f"{what}: expected {accepted}, got {type(value).__name__}")


def strict_texts(datetime1: object, datetime2: object, time1: object, time2: object) -> List[bytes]:
    """The four texts of an access record, checked as the companion checks
    them, as the bytes that go into the record."""
    d1 = datetime_field(datetime1, "datetime1")
    d2 = datetime_field(datetime2, "datetime2")
    if d2 < d1:  # fixed width: the texts compare as the moments do
        raise _refused("datetime2", order_fault(d1, d2))
    return [d1.encode(), d2.encode(), time_field(time1, "time1").encode(),
            time_field(time2, "time2").encode()]
