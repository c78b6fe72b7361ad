"""Failures raise vorn.Error of the right class, with the library's code and
the cause, and leave the dongle as it was."""

from __future__ import annotations

import fcntl
import os
import threading
import time
from pathlib import Path

import pytest

import vorn
from conftest import Sim, Sims, openssl


def test_locked_area_refuses_writes_until_unlocked(sim: Sim, dongle: vorn.Dongle) -> None:
    dongle.write_area(1, 0, b"before")
    dongle.lock_area(1)
    with pytest.raises(vorn.LockedError) as refused:
        dongle.write_area(1, 0, b"after!")
    assert refused.value.code == vorn.ERR_LOCKED == -9
    assert refused.value.text == vorn.error_text(-9)
    assert refused.value.cause is not None and refused.value.cause.kind == vorn.CauseKind.APPLET
    assert "data area 1" in str(refused.value)
    assert bytes.fromhex(sim.state()["area1"])[:6] == b"before"
    dongle.write_area(2, 0, b"other area")  # the other area keeps its own lock
    dongle.unlock_area(1)
    dongle.write_area(1, 0, b"after!")
    assert dongle.read_area(1, 0, 6) == b"after!"


def test_locked_key_pair_keeps_its_key(dongle: vorn.Dongle) -> None:
    dongle.generate_key_pair(1)
    before = dongle.public_key(1)
    dongle.lock_key_pair(1)
    with pytest.raises(vorn.LockedError):
        dongle.generate_key_pair(1)
    assert dongle.public_key(1) == before
    dongle.unlock_key_pair(1)
    dongle.generate_key_pair(1)
    assert dongle.public_key(1) != before


@pytest.mark.parametrize("slot", [0, 4, -1])
@pytest.mark.parametrize("call", ["generate_key_pair", "public_key", "lock_key_pair", "rsa_decrypt"])
def test_wrong_slot_is_refused(dongle: vorn.Dongle, slot: int, call: str) -> None:
    args = (slot, bytes(128)) if call == "rsa_decrypt" else (slot,)
    with pytest.raises(vorn.ArgumentError) as refused:
        getattr(dongle, call)(*args)
    assert refused.value.code == vorn.ERR_ARGUMENT
    assert isinstance(refused.value, ValueError)


def test_empty_slot_has_no_public_key(dongle: vorn.Dongle) -> None:
    with pytest.raises(vorn.Error) as empty:
        dongle.public_key(3)
    assert empty.value.code == vorn.ERR_EMPTY


@pytest.mark.parametrize("call, args", [
    ("hmac_write_key", (bytes(24),)),
    ("hmac_sha1", (bytes(236),)),
    ("tea_write_key", (bytes(15),)),
    ("tea_encrypt", (bytes(7),)),
    ("tdes_write_key", (bytes(17),)),
    ("tdes_encrypt", (bytes(8), bytes(7))),
    ("tdes_decrypt", (bytes(12),)),
    ("rsa_decrypt", (1, bytes(127))),
    ("write_area", (1, 250, bytes(7))),
    ("write_area", (3, 0, b"x")),
    ("read_area", (1, 256, 1)),
    ("read_area", (1, -1, 1)),
    ("led_blink", (1 << 40,)),
])
def test_bad_argument_is_refused_before_anything_changes(sim: Sim, dongle: vorn.Dongle, call: str,
                                                         args: tuple[object, ...]) -> None:
    before = sim.state()
    with pytest.raises(vorn.ArgumentError):
        getattr(dongle, call)(*args)
    assert sim.state() == before
    assert dongle.serial() == int(before["serial"]), "the handle still works"


@pytest.mark.parametrize("call, args", [
    ("write_area", (1, 0, "text")), ("hmac_sha1", ("text",)), ("read_area", ("1",)), ("generate_key_pair", (1.0,)),
])
def test_wrong_type_is_a_type_error(dongle: vorn.Dongle, call: str, args: tuple[object, ...]) -> None:
    with pytest.raises(TypeError):
        getattr(dongle, call)(*args)


def _key_cases(tmp: Path) -> dict[str, bytes]:
    (tmp / "key.pem").write_bytes(openssl("genrsa", "1024"))
    plain = tmp / "key.pem"
    der = openssl("pkey", "-outform", "DER", "-in", str(plain))
    return {
        "2048 bits": openssl("genrsa", "2048"),
        "encrypted pkcs8": openssl("pkey", "-in", str(plain), "-aes128", "-passout", "pass:secret"),
        "encrypted pkcs1": openssl("rsa", "-traditional", "-in", str(plain), "-aes128", "-passout", "pass:secret"),
        "public key": openssl("pkey", "-in", str(plain), "-pubout"),
        "ec key": openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"),
        "cut der": der[:-20],
        "der with a long length": der[:1] + b"\x85" + der[2:],
        "garbage": os.urandom(300),
        "empty": b"",
    }


def test_unusable_private_keys_are_refused_and_the_slot_keeps_its_key(dongle: vorn.Dongle, tmp_path: Path) -> None:
    dongle.generate_key_pair(2)
    before = dongle.public_key(2)
    for name, key in _key_cases(tmp_path).items():
        with pytest.raises(vorn.ArgumentError) as refused:
            dongle.write_key_pair(2, key)
        assert "writing key pair 2" in str(refused.value), name
        assert dongle.public_key(2) == before, name


def test_unplugged_dongle_is_gone_for_good(sims: Sims, ctx: vorn.Context) -> None:
    sim = sims.start("u")
    dongle = ctx.open(sim.path)
    serial = dongle.serial()
    sim.unplug()
    for _ in range(2):  # a handle never re-binds, also when the dongle is back
        with pytest.raises(vorn.GoneError) as gone:
            dongle.serial()
        assert gone.value.code == vorn.ERR_GONE
    dongle.close()  # a gone dongle closes without complaint
    with ctx.open(sim.path) as again:
        assert again.serial() == serial


def test_unplugged_mid_use_ends_a_loop_with_gone(sims: Sims, ctx: vorn.Context) -> None:
    sim = sims.start("m")
    dongle = ctx.open(sim.path)
    dongle.hmac_write_key(bytes(25))
    outcome: list[BaseException] = []
    calls = [0]

    def work() -> None:
        try:
            while calls[0] < 100000:
                dongle.hmac_sha1(b"x" * 100)
                calls[0] += 1
        except BaseException as error:  # noqa: B902 - reported below
            outcome.append(error)

    worker = threading.Thread(target=work)
    worker.start()
    deadline = time.monotonic() + 10
    while calls[0] < 5 and time.monotonic() < deadline:
        time.sleep(0.01)
    sim.unplug()
    worker.join(30)
    assert not worker.is_alive()
    assert len(outcome) == 1 and isinstance(outcome[0], vorn.GoneError), outcome
    dongle.close()


def test_dongle_held_by_another_process_is_busy(sim: Sim, dongle: vorn.Dongle) -> None:
    serial = dongle.serial()  # the dongle's lock file exists from now on
    lock_path = sim.socket + ".lock"
    descriptor = os.open(lock_path, os.O_RDWR | os.O_NOFOLLOW)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)  # another open file: the library's flock must wait for it
        started = time.monotonic()
        with pytest.raises(vorn.BusyError) as busy:
            dongle.serial()
        assert busy.value.code == vorn.ERR_BUSY
        assert time.monotonic() - started < 30, "the wait is bounded"
    finally:
        os.close(descriptor)
    assert dongle.serial() == serial


def test_no_dongle(sims: Sims, ctx: vorn.Context) -> None:
    with pytest.raises(vorn.NoDongleError) as none:
        ctx.open()
    assert none.value.code == vorn.ERR_NO_DONGLE
    assert ctx.devices() == []
    sim = sims.start("n")
    serial = int(sim.state()["serial"])
    with pytest.raises(vorn.NoDongleError):
        ctx.open((serial + 1) & 0xFFFFFFFF)
    with pytest.raises(vorn.NoDongleError):
        ctx.open(sim.path + "-missing")


def test_closed_objects_refuse_calls(sim: Sim) -> None:
    ctx = vorn.Context()
    dongle = ctx.open(sim.path)
    dongle.close()
    dongle.close()
    with pytest.raises(vorn.ArgumentError, match="closed"):
        dongle.serial()
    kept = ctx.open(sim.path)
    ctx.close()
    assert kept.closed, "closing a context closes its dongles"
    with pytest.raises(vorn.ArgumentError, match="closed"):
        ctx.open(sim.path)
    with pytest.raises(TypeError):
        vorn.Dongle()


def test_wrong_access_code_is_the_cards_refusal(sim: Sim) -> None:
    with vorn.Context(vorn.Profile(access_code="12345678")) as wrong:
        with pytest.raises(vorn.Error) as refused:
            wrong.open(sim.path)
        assert refused.value.code not in (vorn.ERR_ARGUMENT, vorn.ERR_NO_DONGLE)
        assert "12345678" not in str(refused.value)
    with vorn.Context() as right, right.open(sim.path) as dongle:
        with pytest.raises(vorn.Error):
            dongle.login("12345678")
