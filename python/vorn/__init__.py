"""vorn: every service of the Vorn USB dongle from Python, over libvorn 2.

A pure-Python package: it loads ``libvorn.so.2`` with :mod:`ctypes` on first
use and raises :class:`LibraryError` when the library is missing or of
another major version. ::

    import vorn

    with vorn.Context() as ctx:            # vorn.Context(vorn.Profile.load(path))
        with ctx.open() as dongle:          # the first usable dongle, or a path or serial
            print(dongle.serial())
            digest = dongle.hmac_sha1(b"hello, dongle")

Failures raise :class:`Error` (``.code``, ``.text``, ``.cause``) or one of
its subclasses :class:`NoDongleError`, :class:`BusyError`,
:class:`LockedError`, :class:`GoneError` and :class:`ArgumentError`.
"""

from __future__ import annotations

from . import _lib
from ._lib import LibraryError
from .context import Context, DeviceInfo, DeviceKind, Scan
from .dongle import Dongle
from .errors import (ERR_ARGUMENT, ERR_BUFFER_TOO_SMALL, ERR_BUSY, ERR_EMPTY, ERR_FILE, ERR_GONE, ERR_IO,
                     ERR_LOCKED, ERR_MALFORMED, ERR_NO_DONGLE, ERR_NO_MEMORY, ERR_NOT_ANSWERING, ERR_PERMISSION,
                     ERR_PROFILE, ERR_UNUSABLE, ArgumentError, BusyError, Cause, CauseKind, Error, GoneError,
                     LockedError, NoDongleError, error_text)
from .keys import PublicKey
from .profile import Field, Profile

__all__ = [
    "ArgumentError", "BusyError", "Cause", "CauseKind", "Context", "DeviceInfo", "DeviceKind", "Dongle", "Error",
    "Field", "GoneError", "LibraryError", "LockedError", "NoDongleError", "Profile", "PublicKey", "Scan",
    "error_text", "library_version", "ERR_ARGUMENT", "ERR_BUFFER_TOO_SMALL", "ERR_BUSY", "ERR_EMPTY", "ERR_FILE",
    "ERR_GONE", "ERR_IO", "ERR_LOCKED", "ERR_MALFORMED", "ERR_NO_DONGLE", "ERR_NO_MEMORY", "ERR_NOT_ANSWERING",
    "ERR_PERMISSION", "ERR_PROFILE", "ERR_UNUSABLE",
]

__version__ = "2.0.0"


def library_version() -> str:
    """The version of the loaded libvorn ("2.0.0")."""
    return _lib.text(_lib.lib().vorn_version())
