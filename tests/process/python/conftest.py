"""Simulator processes for the tests of the Python package.

Each test gets a private runtime directory (XDG_RUNTIME_DIR) in which it
starts the simulated dongles it needs, so that it sees no other test's
dongles. ctest gives the paths: VORN_SIM (the simulator), PYTHONPATH (the
package's source folder) and LD_LIBRARY_PATH (the build's libvorn.so.2).
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterator, Optional

import pytest

import vorn

WAIT_S = 10.0  # bound on every wait for a simulator


def _connects(path: str) -> bool:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


class Sim:
    """One vorn-dongle-sim process."""

    def __init__(self, runtime: Path, name: str, options: list[str]) -> None:
        self.name = name
        kind = options[options.index("--kind") + 1] if "--kind" in options else "hid"
        self.socket = str(runtime / "vorn-sim" / f"{name}.{'drv' if kind == 'driver' else 'hid'}")
        self.state_file = runtime / f"{name}.state"
        self.log_file = runtime / f"{name}.log"
        command = [os.environ["VORN_SIM"], "--name", name, "--state", str(self.state_file), *options]
        with open(self.log_file, "wb") as log:
            self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        self._wait_for(lambda: _connects(self.socket), "to serve")

    @property
    def path(self) -> str:
        """The device path the library gives this dongle."""
        return "sim:" + self.socket

    def log(self) -> str:
        """What the simulator printed so far."""
        return self.log_file.read_text(errors="replace")

    def state(self) -> dict[str, str]:
        """The state file as `key value` lines (rsa lines keyed "rsa N private" ...)."""
        values: dict[str, str] = {}
        for line in self.state_file.read_text().splitlines():
            words = line.split()
            if len(words) >= 4 and words[0] == "rsa":
                values[" ".join(words[:3])] = words[3]
            elif len(words) >= 2:
                values[words[0]] = words[1]
        return values

    def unplug(self) -> None:
        """Unplugs the dongle and plugs it in again (SIGUSR1), and waits until it is back."""
        before = self.log().count("plugged in")
        self.process.send_signal(signal.SIGUSR1)
        self._wait_for(lambda: self.log().count("plugged in") > before and _connects(self.socket), "to replug")

    def stop(self) -> None:
        """Stops the simulator (SIGTERM, then SIGKILL after the bound)."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(WAIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(WAIT_S)

    def _wait_for(self, condition: Callable[[], bool], what: str) -> None:
        deadline = time.monotonic() + WAIT_S
        while not condition():
            if self.process.poll() is not None:
                raise RuntimeError(f"simulator {self.name} exited ({self.process.returncode}): {self.log()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"simulator {self.name} did not come {what} within {WAIT_S} s: {self.log()}")
            time.sleep(0.02)


class Sims:
    """The simulators of one test, in its runtime directory."""

    def __init__(self, runtime: Path) -> None:
        self.runtime = runtime
        self.started: list[Sim] = []

    def start(self, name: str = "dongle", *options: str) -> Sim:
        sim = Sim(self.runtime, name, list(options))
        self.started.append(sim)
        return sim

    def stop_all(self) -> None:
        for sim in self.started:
            sim.stop()


@pytest.fixture
def runtime(monkeypatch: pytest.MonkeyPatch) -> Iterator[Path]:
    """A private runtime directory (short: socket paths have a length limit)."""
    directory = Path(tempfile.mkdtemp(prefix="vorn-py-", dir="/tmp"))
    directory.chmod(0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(directory))
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def sims(runtime: Path) -> Iterator[Sims]:
    """Starts simulators on demand; stops them after the test."""
    started = Sims(runtime)
    yield started
    started.stop_all()


@pytest.fixture
def sim(sims: Sims) -> Sim:
    """One simulated dongle."""
    return sims.start("a")


@pytest.fixture
def ctx() -> Iterator[vorn.Context]:
    """A context with the built-in profile."""
    with vorn.Context() as context:
        yield context


@pytest.fixture
def dongle(sim: Sim, ctx: vorn.Context) -> Iterator[vorn.Dongle]:
    """The simulated dongle, open."""
    with ctx.open(sim.path) as opened:
        yield opened


def openssl(*args: str, data: Optional[bytes] = None) -> bytes:
    """Runs openssl; its standard output."""
    done = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)}: {done.stderr.decode(errors='replace')}")
    return done.stdout
