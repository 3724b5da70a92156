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

import pytest

import talven
from talven import _handle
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


@pytest.fixture
def deleted(monkeypatch):
    # The native contexts handed to qr_delete_ctx, in order.
    seen = []
    real = _handle._delete_ctx
    monkeypatch.setattr(_handle, "_delete_ctx", lambda ctx: (seen.append(ctx.value), real(ctx))[1])
    return seen


def test_close_releases_both_native_contexts(deleted):
    ctx = talven.Context(SAMPLE_KEY)
    pair = [c.value for c in ctx._open[0]]
    ctx.close()
    assert sorted(deleted) == sorted(pair) and len(set(pair)) == 2


class _ReturnsWhileLooked(list):
    # The closed object's empty list of open contexts: reading it lets the
    # running call return first, at the worst moment for the closed call.
    def __init__(self, returning):
        super().__init__()
        self.returning = returning

    def __getitem__(self, index):
        self.returning()
        return super().__getitem__(index)


@pytest.mark.parametrize("call", [lambda c: c.id4(7), lambda c: c.decode("0" * 96), lambda c: c.rekey(bytes(16))],
                         ids=["generator", "decode", "rekey"])
def test_a_call_on_the_closed_object_racing_the_last_running_call_frees_the_contexts(deleted, call):
    ctx = talven.Context(SAMPLE_KEY)
    ctx._enter()  # a call running
    ctx.close()
    assert deleted == []  # still in use
    ctx._open = _ReturnsWhileLooked(ctx._leave)
    with pytest.raises(ValueError, match="closed"):
        call(ctx)
    assert len(deleted) == 2
