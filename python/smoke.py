# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Smoke test of an installed talven wheel, with nothing but Python's standard
library: run where the wheel was installed (scripts/wheel.sh runs it in a
minimal Debian root without mbed TLS).

    python3 smoke.py VECTORS_JSON

Imports the package, makes every kind of code from the published vectors
(docs/vectors.json) and compares it, decodes each back and refuses every
negative vector with its rule, and checks that a wheel built without a
deployment key refuses Context.default(). Prints one line a check; exits
nonzero at the first failure.
"""

import json
import sys
from importlib import metadata

import talven


def make_code(ctx: talven.Context, kind: str, a: dict) -> str:
    if kind == "id4":
        return ctx.id4(a["id"])
    if kind == "id7":
        return ctx.id7(a["id"])
    if kind == "light":
        return ctx.light(a["mode"], a["level"], a["value"])
    if kind == "setkey":
        return ctx.key_change(bytes.fromhex(a["new_key"]))
    if kind == "setdefaultkey":
        talven.default_key = bytes.fromhex(a["default_key"])
        try:
            return ctx.default_key_change()
        finally:
            talven.default_key = bytes(16)
    if kind == "access":
        values = [a[f"value{i}"] for i in range(1, 5)]
        return ctx.access(a["ident"], a["datetime1"], a["datetime2"], a["time1"], a["time2"],
                          values, raw=True)
    raise AssertionError(f"unknown kind {kind}")


DECODED = {"id4": talven.Id4Code, "id7": talven.Id7Code, "light": talven.LightCode,
           "setkey": talven.KeyChangeCode, "setdefaultkey": talven.KeyChangeCode,
           "access": talven.AccessCode}


def main() -> None:
    with open(sys.argv[1], encoding="utf-8") as f:
        vectors = json.load(f)
    summary = metadata.metadata("talven")["Summary"]
    print(f"talven {talven.__version__}, mbed TLS {talven.__mbedtls_version__}, "
          f"library {talven.library_path}")
    print(f"summary: {summary}")
    assert talven.__mbedtls_version__ and summary.endswith(f"mbed TLS {talven.__mbedtls_version__}")

    kinds: dict = {}
    for case in vectors["cases"]:
        key = bytes.fromhex(case["key"])
        with talven.Context(key) as ctx:
            code = make_code(ctx, case["kind"], case["args"])
            assert code == case["code"], case
            assert isinstance(ctx.decode(code), DECODED[case["kind"]]), case
        kinds[case["kind"]] = kinds.get(case["kind"], 0) + 1
    assert set(kinds) == set(DECODED), kinds
    print("codes equal to the vectors and decoded back: "
          + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())))

    for case in vectors["negative"]:
        try:
            talven.decode(bytes.fromhex(case["key"]), case["code"])
        except talven.DecodeError as e:
            assert e.reason == case["reason"], case
        else:
            raise AssertionError(f"accepted: {case}")
    print(f"negative vectors refused with their rule: {len(vectors['negative'])}")

    assert talven.default_key == bytes(16)
    try:
        talven.Context.default()
    except talven.NoDefaultKeyError as e:
        print(f"no deployment key: Context.default() raises NoDefaultKeyError ({e})")
    else:
        raise AssertionError("Context.default() accepted a build without a deployment key")
    print("smoke test passed")


if __name__ == "__main__":
    main()
