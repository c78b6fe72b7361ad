"""Threads sharing a Dongle, and two Contexts at once."""

from __future__ import annotations

import hashlib
import hmac
import os
import threading
from typing import Callable

import vorn
from conftest import Sims

ROUNDS = 25


def _run(workers: list[Callable[[], None]]) -> list[BaseException]:
    failures: list[BaseException] = []

    def guarded(work: Callable[[], None]) -> Callable[[], None]:
        def run() -> None:
            try:
                work()
            except BaseException as error:  # noqa: B902 - reported to the test
                failures.append(error)
        return run

    threads = [threading.Thread(target=guarded(w)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
        assert not t.is_alive(), "a thread hangs"
    return failures


def test_two_threads_share_one_dongle(sims: Sims, ctx: vorn.Context) -> None:
    sim = sims.start("t")
    key = os.urandom(25)
    with ctx.open(sim.path) as dongle:
        dongle.hmac_write_key(key)

        def digests() -> None:
            for i in range(ROUNDS):
                text = os.urandom(1 + i * 9)
                assert dongle.hmac_sha1(text) == hmac.new(key, text, hashlib.sha1).digest()

        def areas() -> None:
            for i in range(ROUNDS):
                data = os.urandom(64 + i)
                dongle.write_area(2, 100, data)  # more than one request each
                assert dongle.read_area(2, 100, len(data)) == data

        assert _run([digests, areas]) == []


def test_closing_a_shared_dongle_stops_the_other_thread_cleanly(sims: Sims, ctx: vorn.Context) -> None:
    sim = sims.start("c")
    dongle = ctx.open(sim.path)
    started = threading.Event()
    outcome: list[BaseException] = []

    def work() -> None:
        try:
            while True:
                dongle.serial()
                started.set()
        except vorn.ArgumentError as error:
            outcome.append(error)

    def close() -> None:
        started.wait(10)
        dongle.close()

    assert _run([work, close]) == []
    assert len(outcome) == 1 and "closed" in str(outcome[0])


def test_two_contexts_with_their_own_profiles_at_once(sims: Sims) -> None:
    ours = sims.start("ours")
    theirs = sims.start("theirs", "--product-code", "OTHERPRD")
    default = vorn.Context()
    other = vorn.Context(vorn.Profile(product_code="OTHERPRD"))
    assert (default.product_code, other.product_code) == (vorn.Profile().product_code, "OTHERPRD")
    usable = {ctx: {i.path for i in ctx.devices() if i.usable} for ctx in (default, other)}
    assert usable == {default: {ours.path}, other: {theirs.path}}
    lines: dict[str, list[str]] = {"default": [], "other": []}
    default.set_trace(lines["default"].append)
    other.set_trace(lines["other"].append)
    keys = {"default": os.urandom(25), "other": os.urandom(25)}

    def use(ctx: vorn.Context, name: str, path: str) -> Callable[[], None]:
        def work() -> None:
            with ctx.open(path) as dongle:
                dongle.hmac_write_key(keys[name])
                for i in range(ROUNDS):
                    text = bytes([i]) * 30
                    assert dongle.hmac_sha1(text) == hmac.new(keys[name], text, hashlib.sha1).digest()
        return work

    assert _run([use(default, "default", ours.path), use(other, "other", theirs.path)]) == []
    for name in ("default", "other"):
        assert lines[name], f"the {name} context's receiver got its exchanges"
        trace = "\n".join(lines[name]).lower()
        for key in keys.values():
            assert key.hex() not in trace, "keys are masked in the trace"
    default.set_trace(None)
    default.close()
    other.close()


def test_two_contexts_on_one_dongle_never_get_each_others_answers(sims: Sims) -> None:
    sim = sims.start("shared")
    key = os.urandom(25)
    contexts = [vorn.Context(), vorn.Context()]
    with contexts[0].open(sim.path) as first:
        first.hmac_write_key(key)

    def use(ctx: vorn.Context, seed: int) -> Callable[[], None]:
        def work() -> None:
            with ctx.open(sim.path) as dongle:
                for i in range(ROUNDS):
                    text = bytes([seed, i]) * 50  # each answer belongs to its own request only
                    assert dongle.hmac_sha1(text) == hmac.new(key, text, hashlib.sha1).digest()
        return work

    assert _run([use(contexts[0], 1), use(contexts[1], 2), use(contexts[1], 3)]) == []
    for ctx in contexts:
        ctx.close()
