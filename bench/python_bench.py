#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""Cost of making and decoding a code from Python with the talven package,
against one bare ctypes call of qr_code_to_hex with preallocated buffers
(argtypes set once); an access code against one bare qr_GenAccess call, and a
decode against one bare call of the device decoder.

Every benchmark runs in one process with interleaved repetitions in a fresh
random order each round; a figure is the median CPU time per call of the
timing thread (time spent waiting for the core while other work runs is not
counted; --clock wall counts it), and each ratio compares two medians of this
one run.

    python3 bench/python_bench.py [--library build/libtalven.so] [--reps 41]
    python3 bench/python_bench.py --smoke     # every benchmark briefly; misses marked as a hint
    python3 bench/python_bench.py --library installed   # the installed package and its library

The exit status is 0 whatever the timings are: targets are reported, not asserted.
"""

from __future__ import annotations

import argparse
import ctypes
import datetime
import itertools
import os
import pathlib
import platform
import random
import statistics
import struct
import sys
import time
import timeit

ROOT = pathlib.Path(__file__).resolve().parents[1]
TARGET = 3.0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", default=os.environ.get("TALVEN_LIBRARY", str(ROOT / "build" / "libtalven.so")))
    parser.add_argument("--reps", type=int, default=41, help="repetitions of every benchmark")
    parser.add_argument("--time", type=float, default=0.02, help="seconds per repetition")
    parser.add_argument("--smoke", action="store_true", help="every benchmark briefly")
    parser.add_argument("--stat", choices=("median", "min"), default="median",
                        help="figure of the repetitions (min: steadier on a busy machine, "
                             "where other work only ever adds time)")
    parser.add_argument("--clock", choices=("cpu", "wall"), default="cpu",
                        help="cpu: the timing thread's CPU time (steady on a shared machine); "
                             "wall: elapsed time")
    args = parser.parse_args()
    clock = time.thread_time if args.clock == "cpu" and hasattr(time, "thread_time") else time.perf_counter
    if args.smoke:
        args.reps, args.time = 3, 0.002

    if hasattr(os, "sched_setaffinity"):  # one core, the last, as scripts/bench.sh does
        os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
    if args.library != "installed":
        os.environ["TALVEN_LIBRARY"] = os.path.abspath(args.library)
        sys.path.insert(0, str(ROOT / "python"))
    import talven

    # The bare call: its own handle on the same file, prototypes set once.
    bare = ctypes.CDLL(talven.library_path)
    to_hex = bare.qr_code_to_hex
    to_hex.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    to_hex.restype = None
    record = ctypes.create_string_buffer(bytes(range(48)), 48)
    text = ctypes.create_string_buffer(96)

    ctx = talven.Context(bytes.fromhex("2B7E151628AED2A6ABF7158809CF4F3C"))

    # The floor of an access code: one bare qr_GenAccess on a record built
    # once (the four scans of its texts take most of the call).
    gen_access = bare.qr_GenAccess
    gen_access.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p]
    gen_access.restype = ctypes.c_int
    user = ctypes.create_string_buffer(struct.pack(
        "=20s20s9s9s4H", b"2024-03-01T08:00:00", b"2024-12-31T23:59:59", b"08:00:00",
        b"18:30:00", 1, 258, 0, 65535), 66)
    handle = ctypes.c_void_p(ctx._open[0][0].value)
    dec_handle = ctypes.c_void_p(ctx._open[0][1].value)

    # The floor of a decode: one bare call of the device decoder (the package
    # builds it as its own shared object) into a result built once.
    from talven import _abi, _native
    # The C decoder itself: talven_dev_decode with the package's block function.
    decoder_lib = ctypes.CDLL(_native.decoder().path)
    bare_dev = decoder_lib.talven_dev_decode
    bare_dev.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p,
                         ctypes.c_void_p, ctypes.c_char_p]
    bare_dev.restype = ctypes.c_int
    block = ctypes.cast(decoder_lib.talven_py_block, ctypes.c_void_p)
    dev_code = ctypes.byref(_abi.DevCode())
    carried = ctypes.create_string_buffer(16)
    # The package's entry into it (the calendar check included).
    bare_dec = decoder_lib.talven_py_decode
    bare_dec.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
    bare_dec.restype = ctypes.c_int
    dev_out = ctypes.byref(_abi.DecodeOut())
    access_text = ctx.access(7, "2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00",
                             "18:30:00", (1, 258, 0, 65535))
    access_raw = access_text.encode()
    id4_text = ctx.id4(7)
    new_key = bytes(range(16))
    plain = bytes(48)
    dt1, dt2 = datetime.datetime(2024, 3, 1, 8), datetime.datetime(2024, 12, 31, 23, 59, 59)
    t1, t2 = datetime.time(8), datetime.time(18, 30)
    # Objects never seen before: more distinct windows than the package's
    # memo of written-out objects holds, taken in turn.
    step = datetime.timedelta(seconds=1)
    fresh = itertools.cycle([(dt1 + i * step, dt2 + i * step, datetime.time(i % 24, i % 60),
                              datetime.time(23, 59, i % 60)) for i in range(3 * 4096)])
    # Codes never decoded before, likewise.
    fresh_list = [ctx.access(7, *window) for window, _ in zip(fresh, range(3 * 4096))]
    fresh_codes = itertools.cycle(fresh_list)
    fresh_raw = itertools.cycle([c.encode() for c in fresh_list])
    names = dict(bare_dev=bare_dev, block=block, dev_code=dev_code, carried=carried, fresh_raw=fresh_raw, fresh_codes=fresh_codes, fresh=fresh, bare_dec=bare_dec, dec_handle=dec_handle, dev_out=dev_out,
                 access_text=access_text, access_raw=access_raw, id4_text=id4_text, gen_access=gen_access, user=user, handle=handle, to_hex=to_hex, record=record, text=text, ctx=ctx, new_key=new_key, plain=plain,
                 dt1=dt1, dt2=dt2, t1=t1, t2=t2, talven=talven)

    BARE, BARE_ACCESS = "ctypes qr_code_to_hex (bare)", "ctypes qr_GenAccess (bare, record built once)"
    BARE_DECODE = "ctypes talven_dev_decode, access code (bare)"
    BARE_DECODE_FRESH = "ctypes talven_dev_decode, another access code each call (bare)"
    # name, statement, whether the 3x target applies
    cases = [
        (BARE, "to_hex(record, text)", False),
        (BARE_ACCESS, "gen_access(handle, 7, user, text)", False),
        ("ctx.id4(7)", "ctx.id4(7)", True),
        ("ctx.id7(515)", "ctx.id7(515)", True),
        ("ctx.light(3, 2, 250)", "ctx.light(3, 2, 250)", True),
        ("ctx.key_change(new_key)", "ctx.key_change(new_key)", True),
        ("ctx.default_key_change()", "ctx.default_key_change()", True),
        ("ctx.access(texts)", "ctx.access(7, '2024-03-01T08:00:00', '2024-12-31T23:59:59', "
                              "'08:00:00', '18:30:00', (1, 258, 0, 65535))", True),
        ("ctx.access(datetime objects)", "ctx.access(7, dt1, dt2, t1, t2, (1, 258, 0, 65535))", True),
        ("ctx.access(datetime objects, new each call)", "ctx.access(7, *next(fresh), (1, 258, 0, 65535))",
         True),
        ("to_hex(ctx.seal(record))", "talven.to_hex(ctx.seal(plain))", False),
        (BARE_DECODE, "bare_dev(access_raw, 96, block, dec_handle, dev_code, carried)", False),
        ("ctypes talven_py_decode, access code (bare)", "bare_dec(dec_handle, access_raw, 96, dev_out)",
         False),
        ("ctx.decode(access code)", "ctx.decode(access_text)", True),
        (BARE_DECODE_FRESH, "bare_dev(next(fresh_raw), 96, block, dec_handle, dev_code, carried)",
         False),
        ("ctx.decode(access code, another each call)", "ctx.decode(next(fresh_codes))", True),
        ("ctx.decode(id4 code)", "ctx.decode(id4_text)", True),
    ]
    timers = {}
    for name, stmt, _ in cases:
        setup = "; ".join(f"{n} = _g['{n}']" for n in names if n in stmt)
        timer = timeit.Timer(stmt, setup=setup or "pass", timer=clock, globals={"_g": names})
        once = timer.timeit(1000) / 1000
        timers[name] = (timer, max(100, int(args.time / once)))

    samples: dict[str, list[float]] = {name: [] for name, _, _ in cases}
    order = [name for name, _, _ in cases]
    for _ in range(args.reps):
        random.shuffle(order)
        for name in order:
            timer, number = timers[name]
            samples[name].append(timer.timeit(number) / number * 1e9)
    ctx.close()

    print(f"python:  {platform.python_implementation()} {platform.python_version()} ({sys.executable})")
    print(f"library: {talven.library_path}")
    pinned = f", pinned to CPU {max(os.sched_getaffinity(0))}" if hasattr(os, "sched_getaffinity") else ""
    print(f"machine: {platform.machine()}, {os.cpu_count()} logical CPUs{pinned}, "
          f"load {os.getloadavg()[0]:.2f}")
    what = "CPU time of the timing thread" if clock is not time.perf_counter else "elapsed time"
    print(f"repetitions: {args.reps}, about {args.time} s each; {args.stat} of them, ns per call "
          f"({what})\n")
    figure = statistics.median if args.stat == "median" else min
    medians = {name: figure(samples[name]) for name, _, _ in cases}
    # The guard: every ratio against its target, each miss marked NO and named
    # again at the end (after a smoke run only a hint: its repetitions are few
    # and short).
    missed: list[str] = []
    counted = 0
    print("| call | ns/call | reference | ratio | target | met |")
    print("|---|---:|---|---:|---:|:-:|")
    for name, _, judged in cases:
        # An access code is held to the bare access call: its four text scans
        # alone cost more than three bare qr_code_to_hex calls.
        # A decode is held to the bare decoder call.
        ref = (BARE_ACCESS if name.startswith("ctx.access") else
               BARE_DECODE_FRESH if name.startswith("ctx.decode") and "another" in name else
               BARE_DECODE if name.startswith("ctx.decode") else BARE)
        ratio = medians[name] / medians[ref]
        target = f"<= {TARGET:.0f}" if judged else "-"
        met = ("yes" if ratio <= TARGET else "NO") if judged else ""
        if met == "NO":
            missed.append(f"{name}: {ratio:.2f} (target <= {TARGET:.0f})")
        counted += judged
        shown = {BARE_ACCESS: "bare access", BARE_DECODE: "bare decoder",
                 BARE_DECODE_FRESH: "bare decoder, another code", BARE: "bare to_hex"}[ref]
        print(f"| {name} | {medians[name]:.0f} | {shown} | {ratio:.2f} | {target} | {met} |")
    print(f"\ntargets: {counted - len(missed)} of {counted} met"
          + (("; missed in this smoke run (a hint only):" if args.smoke else "; missed:") if missed else ""))
    for line in missed:
        print(f"  NO  {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
