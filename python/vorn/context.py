"""Contexts: the library's view of the attached dongles under one profile."""

from __future__ import annotations

import ctypes
import enum
import os
import weakref
from dataclasses import dataclass, field
from types import TracebackType
from typing import Callable, Optional, Union

from . import _lib
from ._guard import Guard
from .dongle import Dongle
from .errors import OK, check, make_error
from .profile import Field, PathLike, Profile, get_field

TraceReceiver = Callable[[str], None]


class DeviceKind(enum.IntEnum):
    """How a dongle is reached."""

    HID = 1  #: a HID interface (hidraw, or a simulated one)
    DRIVER = 2  #: the legacy driver's interface (simulated only on Linux)


@dataclass(frozen=True)
class DeviceInfo:
    """One device of a scan (:meth:`Context.devices`)."""

    path: str  #: "/dev/hidraw3", "sim:/run/user/1000/vorn-sim/a.hid"
    kind: Union[DeviceKind, int]  #: a plain int for a kind this package does not know
    card_version: int  #: the card's version word (0x0230); 0 when unknown
    serial: Optional[int]  #: None when it could not be read
    usable: bool
    reason: str  #: what stops its use; "" when usable
    status: int  #: 0 when usable, else the API code of why not


@dataclass(frozen=True)
class Scan:
    """What one scan found: the devices, and the places it could not look at."""

    devices: list[DeviceInfo] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)


def _free(pointer: ctypes.c_void_p) -> None:
    _lib.lib().vorn_ctx_free(ctypes.byref(pointer))


class Context:
    """A library context: its own copy of a profile, its trace receiver and
    its view of the attached devices. Two contexts never disturb each other.

    Any thread may use a context at the same time. Closing it (``close()``,
    the end of a ``with`` block, or garbage collection) first closes the
    :class:`~vorn.Dongle` objects opened from it::

        with vorn.Context() as ctx:
            for info in ctx.devices():
                print(info.path, info.serial, info.reason)
            with ctx.open() as dongle:
                print(dongle.serial())
    """

    def __init__(self, profile: Optional[Profile] = None) -> None:
        if profile is not None and not isinstance(profile, Profile):
            raise TypeError(f"profile must be a vorn.Profile or None, not {type(profile).__name__}")
        lib = _lib.lib()
        if profile is None:
            self._pointer = ctypes.c_void_p(lib.vorn_ctx_new(None))
        else:
            with profile._lock:
                self._pointer = ctypes.c_void_p(lib.vorn_ctx_new(profile._pointer))
        if not self._pointer.value:
            raise MemoryError("vorn_ctx_new")
        self._guard = Guard("context")
        self._dongles: "weakref.WeakSet[Dongle]" = weakref.WeakSet()
        self._trace: Optional[object] = None  # the C callback; kept while installed
        self._finalizer = weakref.finalize(self, _free, self._pointer)

    # -- life -------------------------------------------------------------

    def close(self) -> None:
        """Closes the dongles opened from this context, then frees it."""
        if self._guard.close():  # no call starts any more, and those in flight are done
            for dongle in list(self._dongles):
                dongle.close(quiet=True)
            self._finalizer()
            self._trace = None

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` was called."""
        return self._guard.closed

    def __enter__(self) -> "Context":
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    # -- settings ---------------------------------------------------------

    @property
    def product_code(self) -> str:
        """The product code of the context's profile."""
        with self._guard.use():
            return get_field(ctypes.c_void_p(_lib.lib().vorn_ctx_profile(self._pointer)), Field.PRODUCT_CODE)

    def set_trace(self, receiver: Optional[TraceReceiver]) -> None:
        """Sends one line per exchange step to `receiver` (None: no trace).

        Secrets are masked by the library. The receiver runs on the thread
        that makes the exchange; exceptions it raises are printed and
        dropped.
        """
        if receiver is not None and not callable(receiver):
            raise TypeError("receiver must be callable or None")
        with self._guard.use():
            if receiver is None:
                check(_lib.lib().vorn_ctx_set_trace(self._pointer, None, None), "turning the trace off")
                self._trace = None
                return

            target = receiver

            def deliver(_arg: Optional[int], line: Optional[bytes]) -> None:
                target(_lib.text(line))

            callback = _lib.TRACE_FN(deliver)
            check(_lib.lib().vorn_ctx_set_trace(self._pointer, ctypes.cast(callback, ctypes.c_void_p), None),
                  "installing the trace")
            self._trace = callback  # the library calls it for as long as the context lives

    # -- devices ----------------------------------------------------------

    def scan(self) -> Scan:
        """Scans once for the devices of the product, usable and unusable.

        Each usable dongle is asked for its card version and serial number.
        """
        lib = _lib.lib()
        with self._guard.use():
            listing = ctypes.c_void_p()
            check(lib.vorn_dev_list_new(self._pointer, ctypes.byref(listing)), "scanning for dongles")
            try:
                devices = [_info(lib.vorn_dev_list_get(listing, i)) for i in range(lib.vorn_dev_list_count(listing))]
                notes: list[str] = []
                while (note := lib.vorn_dev_list_note(listing, len(notes))) is not None:
                    notes.append(_lib.text(note))
                return Scan(devices, notes)
            finally:
                lib.vorn_dev_list_free(ctypes.byref(listing))

    def devices(self) -> list[DeviceInfo]:
        """The devices of one scan (see :meth:`scan`), in discovery order."""
        return self.scan().devices

    def open(self, device: Union[str, int, DeviceInfo, None] = None) -> Dongle:
        """Opens a dongle: the first usable one (None), the one at a path
        (str or :class:`DeviceInfo`), or the one with a serial number (int).

        The session verifies the profile's access code when it has one.
        Raises :class:`~vorn.NoDongleError` when there is no such dongle.
        """
        if isinstance(device, DeviceInfo):
            device = device.path
        if isinstance(device, bool) or not isinstance(device, (str, int, type(None))):
            raise TypeError(f"device must be a path, a serial number or None, not {type(device).__name__}")
        lib = _lib.lib()
        with self._guard.use():
            handle = ctypes.c_void_p()
            if isinstance(device, int):
                if not 0 <= device <= 0xFFFFFFFF:
                    raise make_error(-1000, f"opening dongle {device}", detail="a serial number is 32 bits")
                code = lib.vorn_dev_open_serial(self._pointer, device, ctypes.byref(handle))
                what = f"opening the dongle with serial number {device}"
            else:
                path = None if device is None else os.fsencode(device)
                code = lib.vorn_dev_open(self._pointer, path, ctypes.byref(handle))
                what = "opening the first usable dongle" if device is None else f"opening {device}"
            if code != OK:
                raise make_error(code, what)
            dongle = Dongle._adopt(self, handle)
            self._dongles.add(dongle)
            return dongle

    def generate_key_files(self, directory: Optional[PathLike] = None) -> None:
        """Writes a new key pair into ``vorndongle.privkey`` (mode 0600) and
        ``vorndongle.pubkey`` in `directory` (None: the current directory),
        for :meth:`Dongle.write_key_pair_blobs`. Addresses no dongle."""
        encoded = None if directory is None else os.fsencode(directory)
        with self._guard.use():
            check(_lib.lib().vorn_rsa_generate_key_files(self._pointer, encoded), "writing key files")


def _info(pointer: Optional[int]) -> DeviceInfo:
    lib = _lib.lib()
    serial = ctypes.c_uint32()
    has_serial = lib.vorn_dev_info_serial(pointer, ctypes.byref(serial)) == OK
    status = int(lib.vorn_dev_info_status(pointer))
    kind = int(lib.vorn_dev_info_kind(pointer))
    return DeviceInfo(
        path=_lib.text(lib.vorn_dev_info_path(pointer)),
        kind=DeviceKind(kind) if kind in DeviceKind._value2member_map_ else kind,
        card_version=int(lib.vorn_dev_info_card_version(pointer)),
        serial=int(serial.value) if has_serial else None,
        usable=status == OK,
        reason=_lib.text(lib.vorn_dev_info_reason(pointer)),
        status=status,
    )
