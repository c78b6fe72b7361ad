"""The exceptions every failure of the library raises, and their codes."""

from __future__ import annotations

import ctypes
import enum
import threading
from typing import NamedTuple, Optional

from . import _lib

OK = 0
ERR_NO_DONGLE = -1
ERR_LOCKED = -9
ERR_ARGUMENT = -1000
ERR_BUFFER_TOO_SMALL = -1001
ERR_GONE = -1002
ERR_BUSY = -1003
ERR_PERMISSION = -1004
ERR_NOT_ANSWERING = -1005
ERR_MALFORMED = -1006
ERR_IO = -1007
ERR_NO_MEMORY = -1008
ERR_UNUSABLE = -1009
ERR_PROFILE = -1010
ERR_EMPTY = -1011
ERR_FILE = -1012


class CauseKind(enum.IntEnum):
    """Where an internal code comes from."""

    APPLET = 0  #: a status byte of a card program
    CARD = 1  #: a card-layer result or an ISO 7816-4 status word
    CRYPTO = 2  #: a host cryptography result


class Cause(NamedTuple):
    """The internal code behind a failure of a dongle call."""

    kind: CauseKind
    code: int
    text: str


def error_text(code: int) -> str:
    """The library's English text of an API code."""
    return _lib.text(_lib.lib().vorn_strerror(code))


class Error(Exception):
    """A failure reported by libvorn.

    ``code`` is the library's negative API code, ``text`` its meaning
    (:func:`error_text`), ``cause`` the internal code behind it when the
    dongle, a card program or the host cryptography produced one.
    """

    code: int
    text: str
    cause: Optional[Cause]

    def __init__(self, code: int, what: str = "", cause: Optional[Cause] = None, detail: str = "") -> None:
        self.code = code
        self.text = error_text(code)
        self.cause = cause
        self.what = what
        self.detail = detail
        super().__init__(self._message())

    def _message(self) -> str:
        parts = [f"{self.what}: " if self.what else "", f"{self.text} (code {self.code})"]
        if self.detail:
            parts.append(f": {self.detail}")
        if self.cause is not None:
            parts.append(f"; from {self.cause.kind.name.lower()} code {self.cause.code:#x}: {self.cause.text}")
        return "".join(parts)


class NoDongleError(Error):
    """No dongle of the product is attached, or none has the path or serial asked for."""


class BusyError(Error):
    """Another process held the dongle past the wait bound (about 10 s)."""


class LockedError(Error):
    """The data area or key-pair slot is locked."""


class GoneError(Error):
    """The dongle was unplugged; its :class:`~vorn.Dongle` stays unusable."""


class ArgumentError(Error, ValueError):
    """An argument was refused before anything was sent to the dongle."""


_CLASSES: dict[int, type[Error]] = {
    ERR_NO_DONGLE: NoDongleError,
    ERR_BUSY: BusyError,
    ERR_LOCKED: LockedError,
    ERR_GONE: GoneError,
    ERR_ARGUMENT: ArgumentError,
}


def make_error(code: int, what: str = "", cause: Optional[Cause] = None, detail: str = "") -> Error:
    """The exception of the right class for an API code."""
    return _CLASSES.get(code, Error)(code, what, cause, detail)


def check(code: int, what: str) -> None:
    """Raises the exception of a failed call that has no handle (and no cause)."""
    if code != OK:
        raise make_error(code, what)


_TABLE_ROWS_MAX = 4096  # far above the table's size; a bound on a faulty library
_cause_texts: Optional[dict[tuple[int, int], str]] = None
_cause_lock = threading.Lock()


def cause_text(kind: int, code: int) -> str:
    """The error table's text of an internal code ("" when the table has none)."""
    global _cause_texts
    with _cause_lock:
        if _cause_texts is None:
            _cause_texts = _read_error_table()
        return _cause_texts.get((kind, code), "")


def _read_error_table() -> dict[tuple[int, int], str]:
    lib = _lib.lib()
    table: dict[tuple[int, int], str] = {}
    kind, internal, api = ctypes.c_int(), ctypes.c_int32(), ctypes.c_int()
    entry = ctypes.c_char_p()
    for index in range(_TABLE_ROWS_MAX):
        if lib.vorn_error_entry(index, ctypes.byref(kind), ctypes.byref(internal), ctypes.byref(api),
                                ctypes.byref(entry)) != OK:
            break
        table.setdefault((kind.value, internal.value), _lib.text(entry.value))
    return table
