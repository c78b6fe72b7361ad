"""examples/vorn_provision.py provisions a simulated dongle end to end."""

from __future__ import annotations

import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import serialization

import vorn
from conftest import Sim, Sims

EXAMPLE = Path(__file__).resolve().parents[3] / "examples" / "vorn_provision.py"


def _run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(EXAMPLE), *args], capture_output=True, text=True, timeout=120,
                          check=False)


def test_provisions_and_locks_a_dongle(sims: Sims, tmp_path: Path) -> None:
    sims.start("other")  # with two dongles attached, --dongle picks one
    sim = sims.start("target")
    key = os.urandom(25)
    (tmp_path / "hmac.key").write_bytes(key)
    serial = int(sim.state()["serial"])
    done = _run("--dongle", str(serial), "--hmac-key", str(tmp_path / "hmac.key"), "--out", str(tmp_path),
                "--slot", "2", "--lock")
    assert done.returncode == 0, done.stderr
    state = sim.state()
    assert bytes.fromhex(state["hmac-key"]) == key
    with vorn.Context() as ctx, ctx.open(sim.path) as dongle:
        saved = serialization.load_pem_public_key((tmp_path / f"pub-{serial}.pem").read_bytes())
        numbers = saved.public_numbers()  # type: ignore[union-attr]
        assert (numbers.n, numbers.e) == tuple(dongle.public_key(2))
        assert struct.unpack("<I", dongle.read_area(1, 0, 4))[0] == serial
        with pytest.raises(vorn.LockedError):
            dongle.write_area(1, 0, b"x")
        with pytest.raises(vorn.LockedError):
            dongle.generate_key_pair(2)
    assert "LED blinking" in sim.log()

    again = _run("--dongle", sim.path, "--hmac-key", str(tmp_path / "hmac.key"), "--out", str(tmp_path), "--slot", "2")
    assert again.returncode == 1
    assert "locked" in again.stderr


def test_says_why_without_a_dongle(runtime: Path, tmp_path: Path) -> None:
    (tmp_path / "hmac.key").write_bytes(bytes(25))
    done = _run("--hmac-key", str(tmp_path / "hmac.key"), "--out", str(tmp_path))
    assert done.returncode == 1
    assert "no dongle" in done.stderr.lower() or str(vorn.ERR_NO_DONGLE) in done.stderr
    (tmp_path / "short.key").write_bytes(bytes(24))
    assert _run("--hmac-key", str(tmp_path / "short.key"), "--out", str(tmp_path)).returncode == 2
