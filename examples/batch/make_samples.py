#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Writes the sample batch inputs codes.csv and codes.jsonl beside this script.

The same few hundred rows in both formats: every kind of code that a batch makes
under a site key (id4, id7, light, setkey, access), in a mixed order as a site's
spreadsheet would have them, with columns of the site's own (door, building,
holder, note) that the batch carries through. The rows are drawn from a fixed
seed, so running the script again writes the same files.

    python3 examples/batch/make_samples.py
    talven batch examples/batch/codes.csv --key-file site.key --output coded.csv
"""
import csv
import datetime
import json
import pathlib
import random

HERE = pathlib.Path(__file__).resolve().parent
COLUMNS = ["door", "building", "kind", "id", "mode", "level", "value", "new_key",
           "ident", "datetime1", "datetime2", "time1", "time2",
           "value1", "value2", "value3", "value4", "holder", "note"]
NUMBERS = {"id", "mode", "level", "value", "ident", "value1", "value2", "value3", "value4"}
HOLDERS = ["Ana Sousa", "Björn Åkesson", "Chloé Martin", "Dario Rossi", "Eşref Yılmaz",
           "Fatima Zahra", "Grzegorz Wójcik", "Hana Nováková", "Ines O'Neill", "Jürgen Weiß"]
NOTES = ["", "", "", "spare card", "contractor, weekdays only", 'night shift "B"',
         "replaces a lost code", "visitor; escort needed"]


def access_row(rng, row):
    start = datetime.datetime(2026, 1, 1) + datetime.timedelta(days=rng.randrange(0, 900),
                                                               hours=rng.randrange(0, 24))
    if rng.random() < 0.05:
        start = datetime.datetime(2028, 2, 29, 6)       # a leap day
    end = start + datetime.timedelta(days=rng.randrange(0, 400), minutes=rng.randrange(0, 1440),
                                     seconds=rng.choice([0, 0, 59]))
    t1 = datetime.time(rng.randrange(0, 12), rng.choice([0, 15, 30, 45]))
    t2 = datetime.time(rng.randrange(12, 24), rng.choice([0, 30, 59]), rng.choice([0, 59]))
    row.update(ident=rng.randrange(1, 1 << 32), datetime1=start.isoformat(), datetime2=end.isoformat(),
               time1=t1.isoformat(), time2=t2.isoformat(), holder=rng.choice(HOLDERS))
    if rng.random() < 0.6:                              # value1 to value4 are optional
        for i in range(1, 5):
            row[f"value{i}"] = rng.choice([0, 1, 7, 258, 4096, 65535, rng.randrange(0, 65536)])


def make_rows():
    rng = random.Random(20)
    kinds = ["id4"] * 60 + ["id7"] * 60 + ["light"] * 60 + ["setkey"] * 30 + ["access"] * 90
    rng.shuffle(kinds)
    rows = []
    for n, kind in enumerate(kinds, start=1):
        building = rng.choice(["north", "south", "annex"])
        row = {"door": f"{building}-{n:03d}", "building": building, "kind": kind,
               "note": rng.choice(NOTES)}
        if kind == "id4":
            row["id"] = rng.choice([0, 1, 4294967295, rng.randrange(0, 1 << 32)])
        elif kind == "id7":
            row["id"] = rng.choice([0, (1 << 56) - 1, rng.randrange(0, 1 << 56)])
        elif kind == "light":
            row["mode"] = rng.choice([1, 2, 3])
            row["level"] = rng.choice([0, 1, 2])
            if row["mode"] == 3:
                row["value"] = rng.choice([100, 500, rng.randrange(100, 501)])
        elif kind == "setkey":
            row["new_key"] = "".join(rng.choice("0123456789ABCDEF") for _ in range(32))
        else:
            access_row(rng, row)
        rows.append(row)
    return rows


def main():
    rows = make_rows()
    with open(HERE / "codes.csv", "w", newline="", encoding="utf-8") as f:
        w = csv.DictWriter(f, fieldnames=COLUMNS, lineterminator="\n")
        w.writeheader()
        for row in rows:
            w.writerow({c: row.get(c, "") for c in COLUMNS})
    with open(HERE / "codes.jsonl", "w", encoding="utf-8") as f:
        for row in rows:
            # JSON Lines rows hold only the columns they use; numbers as numbers.
            obj = {c: row[c] for c in COLUMNS if c in row and row[c] != ""}
            f.write(json.dumps(obj, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
