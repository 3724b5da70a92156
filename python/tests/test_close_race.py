# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""close() while other threads use the object: every call completes or raises
ValueError, and nothing crashes. Run under ASan as well (see
scripts/python-package.sh); TALVEN_CLOSE_ROUNDS sets the rounds."""

from __future__ import annotations

import os
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import talven
from conftest import SAMPLE_KEY

ROUNDS = int(os.environ.get("TALVEN_CLOSE_ROUNDS", "200"))


def hammer(obj, calls, closer, workers: int = 3) -> tuple:
    # Threads run `calls` on `obj` until it is closed; `closer` closes it
    # once every thread has completed at least one call.
    outcomes = {"done": 0, "closed": 0}
    lock = threading.Lock()
    started = threading.Barrier(workers + 1)

    def work(k: int) -> None:
        first = True
        while True:
            try:
                calls[k % len(calls)]()
                result = "done"
            except ValueError as exc:
                assert "closed" in str(exc), exc
                result = "closed"
            with lock:
                outcomes[result] += 1
            if first:
                started.wait()
                first = False
            if result == "closed":
                return

    threads = [threading.Thread(target=work, args=(k,)) for k in range(workers)]
    for t in threads:
        t.start()
    started.wait()
    closer()
    for t in threads:
        t.join()
    return outcomes["done"], outcomes["closed"]


def test_close_while_threads_make_and_decode_codes():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter can
    try:
        for _ in range(ROUNDS):
            ctx = talven.Context(SAMPLE_KEY)
            code = ctx.id4(7)
            calls = [lambda: ctx.id4(7),
                     lambda: ctx.access(7, "2024-03-01T08:00:00", "2024-12-31T23:59:59", "08:00:00",
                                        "18:30:00"),
                     lambda: ctx.decode(code),
                     lambda: ctx.seal(bytes(48))]
            done, closed = hammer(ctx, calls, ctx.close)
            assert done >= 3 and closed == 3
            assert ctx.closed
    finally:
        sys.setswitchinterval(old)


def test_close_while_pool_runs_cbc_on_large_buffers():
    data = os.urandom(4 << 20)
    for _ in range(max(1, ROUNDS // 20)):
        with ThreadPoolExecutor(3) as pool:
            with talven.Aes(SAMPLE_KEY) as aes:
                futures = [pool.submit(aes.cbc, data) for _ in range(6)]
            # Closed while the pool still runs some of them (the GIL is released).
            results = []
            for f in futures:
                try:
                    results.append(len(f.result()))
                except ValueError as exc:
                    assert "closed" in str(exc)
                    results.append("closed")
        assert all(r in (len(data), "closed") for r in results), results


def test_close_while_threads_run_cfb_and_ecb():
    data = os.urandom(1 << 20)
    for _ in range(max(1, ROUNDS // 20)):
        aes = talven.Aes(SAMPLE_KEY)
        calls = [lambda: aes.ecb(bytes(16)), lambda: aes.cfb128(data[:100]), lambda: aes.cbc(data)]
        _, closed = hammer(aes, calls, aes.close)
        assert closed == 3
