"""Dongles: an open handle on one dongle, and every service it offers."""

from __future__ import annotations

import ctypes
import threading
import weakref
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, Optional

from . import _lib
from ._buffers import MAX_BUFFER, BytesLike, copy_in, space, view
from .errors import (ERR_ARGUMENT, ERR_BUFFER_TOO_SMALL, ERR_GONE, OK, ArgumentError, Cause, CauseKind,
                     Error, cause_text, make_error)
from .keys import PrivateKeyInput, PublicKey, private_key_parts, rsa_key

if TYPE_CHECKING:
    from .context import Context

GUSN_BYTES = 8
RTC_MAX_BYTES = 244
HMAC_DIGEST_BYTES = 20
TDES_BLOCK_BYTES = 8
RSA_BYTES = 128
PUBLIC_BLOB_BYTES = 136


def _close(pointer: ctypes.c_void_p) -> None:
    if pointer.value:
        _lib.lib().vorn_dev_close(ctypes.byref(pointer))


def _c_int(value: int, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not -(1 << 31) <= value < (1 << 31):
        raise ArgumentError(ERR_ARGUMENT, name, detail=f"{value} is out of range")
    return value


def _size(value: int, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= MAX_BUFFER:
        raise ArgumentError(ERR_ARGUMENT, name, detail=f"{value} is not 0 to {MAX_BUFFER}")
    return value


class Dongle:
    """An open dongle. Made by :meth:`Context.open`; a context manager that
    closes itself.

    Every method addresses the dongle and raises :class:`~vorn.Error` on
    failure (:class:`~vorn.GoneError` for ever once the dongle was
    unplugged, also when another dongle took its place). A dongle guards
    itself with a lock, so threads may share it: their calls run one after
    the other. Areas are 1 and 2, key-pair slots 1 to 3.
    """

    _context: "Context"
    _pointer: ctypes.c_void_p
    _lock: threading.RLock
    _finalizer: weakref.finalize
    _path: str
    _kind: int
    _card_version: int

    def __init__(self) -> None:
        raise TypeError("a Dongle is made by Context.open()")

    @classmethod
    def _adopt(cls, context: "Context", handle: ctypes.c_void_p) -> "Dongle":
        self = cls.__new__(cls)
        self._context = context  # the context outlives its dongles
        self._pointer = handle
        self._lock = threading.RLock()
        self._finalizer = weakref.finalize(self, _close, handle)
        lib = _lib.lib()
        self._path = _lib.text(lib.vorn_dev_path(handle))
        self._kind = int(lib.vorn_dev_kind(handle))
        self._card_version = int(lib.vorn_dev_card_version(handle))
        return self

    # -- life -------------------------------------------------------------

    @property
    def path(self) -> str:
        """The device path the dongle was opened on."""
        return self._path

    @property
    def kind(self) -> int:
        """The device kind (:class:`~vorn.DeviceKind`)."""
        from .context import DeviceKind

        return DeviceKind(self._kind) if self._kind in DeviceKind._value2member_map_ else self._kind

    @property
    def card_version(self) -> int:
        """The card's version word (0x0230)."""
        return self._card_version

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` was called."""
        with self._lock:
            return not self._pointer.value

    def close(self, quiet: bool = False) -> None:
        """Closes the card session and the device (waits for a call in
        flight). A dongle that is gone closes without complaint; another
        failure of closing the session raises unless `quiet`."""
        with self._lock:
            if not self._pointer.value:
                return
            self._finalizer.detach()
            code = _lib.lib().vorn_dev_close(ctypes.byref(self._pointer))
            self._pointer.value = None
        if code not in (OK, ERR_GONE) and not quiet:
            raise make_error(code, f"closing {self._path}")

    def __enter__(self) -> "Dongle":
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close(quiet=value is not None)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<vorn.Dongle {self._path} {state}>"

    # -- calls ------------------------------------------------------------

    def _call(self, what: str, function: Callable[..., int], *args: Any) -> None:
        """Runs one library call on the handle; raises its failure with its cause.

        The caller holds the lock, so that the cause read after a failure is
        that call's."""
        if not self._pointer.value:
            raise ArgumentError(ERR_ARGUMENT, what, detail="the dongle is closed")
        code = int(function(self._pointer, *args))
        if code != OK:
            raise make_error(code, what, self._last_cause())

    def _call_out(self, what: str, function: Callable[..., int], capacity: int, *args: Any) -> bytes:
        """A call that fills an output buffer (last two arguments: buffer and length).

        A capacity found too small is raised to what the library says it needs,
        once."""
        for _ in range(2):
            length = ctypes.c_size_t(capacity)
            with space(capacity) as buffer:
                try:
                    self._call(what, function, *args, buffer, ctypes.byref(length))
                except Error as error:
                    if error.code == ERR_BUFFER_TOO_SMALL and capacity < length.value <= MAX_BUFFER:
                        capacity = length.value
                        continue
                    raise
                if length.value > capacity:
                    raise make_error(-1006, what, detail=f"the library reported {length.value} bytes in {capacity}")
                return buffer.raw[: length.value]
        raise make_error(ERR_BUFFER_TOO_SMALL, what)

    def _last_cause(self) -> Optional[Cause]:
        kind, code = ctypes.c_int(), ctypes.c_int32()
        if _lib.lib().vorn_dev_last_cause(self._pointer, ctypes.byref(kind), ctypes.byref(code)) != OK:
            return None
        known = CauseKind(kind.value) if kind.value in CauseKind._value2member_map_ else CauseKind.CARD
        return Cause(known, int(code.value), cause_text(kind.value, code.value))

    def _u32(self, what: str, function: Callable[..., int], *args: Any) -> int:
        value = ctypes.c_uint32()
        with self._lock:
            self._call(what, function, *args, ctypes.byref(value))
        return int(value.value)

    # -- access -----------------------------------------------------------

    def login(self, access_code: str) -> None:
        """Verifies an access code of 8 ASCII digits on the card."""
        if not isinstance(access_code, str):
            raise TypeError("access_code must be a str")
        if not access_code.isascii():  # the code itself is never shown
            raise ArgumentError(ERR_ARGUMENT, "verifying the access code", detail="an access code is ASCII digits")
        with self._lock:
            self._call("verifying the access code", _lib.lib().vorn_dev_login, access_code.encode("ascii"))

    # -- small services ---------------------------------------------------

    def serial(self) -> int:
        """The dongle's serial number."""
        return self._u32("reading the serial number", _lib.lib().vorn_dev_serial)

    def gusn(self) -> bytes:
        """The dongle's globally unique serial number, 8 bytes."""
        with self._lock:
            return self._call_out("reading the GUSN", _lib.lib().vorn_dev_gusn, GUSN_BYTES)

    def led_off(self) -> None:
        """Switches the LED off."""
        with self._lock:
            self._call("switching the LED off", _lib.lib().vorn_dev_led_off)

    def led_blink(self, parameter: int = 5) -> None:
        """Blinks the LED; `parameter` is the dongle's blink parameter, 0 to 255."""
        with self._lock:
            self._call("blinking the LED", _lib.lib().vorn_dev_led_blink, _c_int(parameter, "parameter"))

    def clock(self) -> int:
        """The dongle's real-time clock, in seconds since 1970 UTC."""
        return self._u32("reading the clock", _lib.lib().vorn_dev_rtc_seconds)

    def clock_answer(self) -> bytes:
        """The clock's answer as the dongle gives it (seconds in bytes 0-3, little-endian)."""
        with self._lock:
            return self._call_out("reading the clock", _lib.lib().vorn_dev_rtc, RTC_MAX_BYTES)

    def timer_reset(self) -> None:
        """Resets the timer to zero."""
        with self._lock:
            self._call("resetting the timer", _lib.lib().vorn_dev_timer_reset)

    def timer_start(self, flag: int = 1) -> None:
        """Starts the timer (flag 1; other flags stop it)."""
        with self._lock:
            self._call("starting the timer", _lib.lib().vorn_dev_timer_start, _c_int(flag, "flag"))

    def timer_stop(self, flag: int = 0) -> None:
        """Stops the timer."""
        with self._lock:
            self._call("stopping the timer", _lib.lib().vorn_dev_timer_stop, _c_int(flag, "flag"))

    def timer_read(self) -> int:
        """The timer's count (one count is about 2.7 microseconds)."""
        return self._u32("reading the timer", _lib.lib().vorn_dev_timer_read)

    # -- data areas -------------------------------------------------------

    def area_size(self, area: int) -> int:
        """The size of data area 1 or 2 in bytes."""
        size = ctypes.c_size_t()
        with self._lock:
            self._call(f"reading the size of data area {area}", _lib.lib().vorn_dev_area_size,
                       _c_int(area, "area"), ctypes.byref(size))
        return int(size.value)

    def read_area(self, area: int, offset: int = 0, length: Optional[int] = None) -> bytes:
        """Bytes of a data area from `offset`: `length` of them (fewer when
        the area ends first), or up to the end of the area when None."""
        _size(offset, "offset")
        with self._lock:
            if length is None:
                length = max(self.area_size(area) - offset, 0)
            _size(length, "length")
            return self._call_out(f"reading data area {area}", _lib.lib().vorn_dev_area_read, length,
                                  _c_int(area, "area"), offset)

    def write_area(self, area: int, offset: int, data: BytesLike) -> None:
        """Writes `data` at `offset`; a write past the area's end is refused
        before anything is written. A write of more than one request is not
        atomic: on failure some of it may have been written."""
        _size(offset, "offset")
        with copy_in(data, "data") as buffer, self._lock:
            self._call(f"writing data area {area}", _lib.lib().vorn_dev_area_write, _c_int(area, "area"), offset,
                       buffer, len(view(data, "data")))

    def lock_area(self, area: int) -> None:
        """Locks a data area with the profile's lock code: it refuses writes
        (:class:`~vorn.LockedError`) until unlocked."""
        with self._lock:
            self._call(f"locking data area {area}", _lib.lib().vorn_dev_area_lock, _c_int(area, "area"), 1)

    def unlock_area(self, area: int) -> None:
        """Unlocks a data area with the profile's lock code."""
        with self._lock:
            self._call(f"unlocking data area {area}", _lib.lib().vorn_dev_area_lock, _c_int(area, "area"), 0)

    # -- TEA, HMAC-SHA1, TDES ---------------------------------------------

    def _write_key(self, what: str, function: Callable[..., int], key: BytesLike, size: int,
                   with_length: bool = False) -> None:
        if len(view(key, "key")) != size:
            raise ArgumentError(ERR_ARGUMENT, what, detail=f"the key must be {size} bytes")
        with copy_in(key, "key") as buffer, self._lock:
            if with_length:
                self._call(what, function, buffer, size)
            else:
                self._call(what, function, buffer)

    def tea_write_key(self, key: BytesLike) -> None:
        """Writes the 16-byte TEA key."""
        self._write_key("writing the TEA key", _lib.lib().vorn_dev_tea_write_key, key, 16)

    def _tea(self, what: str, function: Callable[..., int], block: BytesLike) -> bytes:
        if len(view(block, "block")) != 8:
            raise ArgumentError(ERR_ARGUMENT, what, detail="a TEA block is 8 bytes")
        with copy_in(block, "block") as source, space(8) as out, self._lock:
            self._call(what, function, source, out)
            return out.raw

    def tea_encrypt(self, block: BytesLike) -> bytes:
        """One 8-byte block encrypted with the dongle's TEA key."""
        return self._tea("TEA encryption", _lib.lib().vorn_dev_tea_encrypt, block)

    def tea_decrypt(self, block: BytesLike) -> bytes:
        """One 8-byte block decrypted with the dongle's TEA key."""
        return self._tea("TEA decryption", _lib.lib().vorn_dev_tea_decrypt, block)

    def hmac_write_key(self, key: BytesLike) -> None:
        """Writes the HMAC-SHA1 key, exactly 25 bytes."""
        self._write_key("writing the HMAC key", _lib.lib().vorn_dev_hmac_write_key, key, 25, with_length=True)

    def hmac_sha1(self, text: BytesLike) -> bytes:
        """HMAC-SHA1 of 0 to 235 bytes with the dongle's key: 20 bytes."""
        length = len(view(text, "text"))
        with copy_in(text, "text") as source, self._lock:
            return self._call_out("HMAC-SHA1", _lib.lib().vorn_dev_hmac_sha1, HMAC_DIGEST_BYTES, source, length)

    def tdes_write_key(self, key: BytesLike) -> None:
        """Writes the 16-byte (two-key) TDES key."""
        self._write_key("writing the TDES key", _lib.lib().vorn_dev_tdes_write_key, key, 16)

    def _tdes(self, what: str, function: Callable[..., int], data: BytesLike, iv: Optional[BytesLike]) -> bytes:
        length = len(view(data, "data"))
        if iv is not None and len(view(iv, "iv")) != 8:
            raise ArgumentError(ERR_ARGUMENT, what, detail="the initial value is 8 bytes")
        with copy_in(data, "data") as source, copy_in(iv if iv is not None else b"", "iv") as chain, self._lock:
            return self._call_out(what, function, length + TDES_BLOCK_BYTES,
                                  None if iv is None else chain, source, length)

    def tdes_encrypt(self, data: BytesLike, iv: Optional[BytesLike] = None) -> bytes:
        """Two-key TDES in CBC mode with PKCS #7 padding, computed by the
        dongle; `iv` None takes the profile's initial value."""
        return self._tdes("TDES encryption", _lib.lib().vorn_dev_tdes_encrypt, data, iv)

    def tdes_decrypt(self, data: BytesLike, iv: Optional[BytesLike] = None) -> bytes:
        """The inverse of :meth:`tdes_encrypt` (whole blocks)."""
        return self._tdes("TDES decryption", _lib.lib().vorn_dev_tdes_decrypt, data, iv)

    # -- RSA key pairs ----------------------------------------------------

    def generate_key_pair(self, slot: int) -> None:
        """Makes a new 1024-bit key pair on this computer and writes it into
        the slot; no copy of the private key stays."""
        with self._lock:
            self._call(f"generating key pair {slot}", _lib.lib().vorn_dev_rsa_generate, _c_int(slot, "slot"))

    def write_key_pair(self, slot: int, private_key: PrivateKeyInput) -> None:
        """Writes an RSA 1024-bit private key made elsewhere into the slot:
        PEM (PKCS #8 "PRIVATE KEY" or PKCS #1 "RSA PRIVATE KEY") or DER, as
        bytes or str, or a key object of the ``cryptography`` package.
        Encrypted keys are refused; decrypt them first."""
        what = f"writing key pair {slot}"
        _c_int(slot, "slot")
        with private_key_parts(private_key, what) as parts, rsa_key(parts) as key, self._lock:
            self._call(what, _lib.lib().vorn_dev_rsa_write_key, slot, key)

    def write_key_pair_blobs(self, slot: int, private_blob: BytesLike, public_blob: BytesLike) -> None:
        """Writes the dongle's blobs of a key pair (``vorndongle.privkey``
        and ``vorndongle.pubkey``, see :meth:`Context.generate_key_files`)."""
        private_length, public_length = len(view(private_blob, "private_blob")), len(view(public_blob, "public_blob"))
        with copy_in(private_blob, "private_blob") as private, copy_in(public_blob, "public_blob") as public, \
                self._lock:
            self._call(f"writing key pair {slot}", _lib.lib().vorn_dev_rsa_write_blobs, _c_int(slot, "slot"),
                       private, private_length, public, public_length)

    def erase_key_pair(self, slot: int) -> None:
        """Replaces the slot's key pair by zero blobs."""
        with self._lock:
            self._call(f"erasing key pair {slot}", _lib.lib().vorn_dev_rsa_erase, _c_int(slot, "slot"))

    def lock_key_pair(self, slot: int) -> None:
        """Locks a key-pair slot with the profile's RSA lock code: it refuses
        a new key (:class:`~vorn.LockedError`) until unlocked."""
        with self._lock:
            self._call(f"locking key pair {slot}", _lib.lib().vorn_dev_rsa_lock, _c_int(slot, "slot"), 1)

    def unlock_key_pair(self, slot: int) -> None:
        """Unlocks a key-pair slot with the profile's RSA lock code."""
        with self._lock:
            self._call(f"unlocking key pair {slot}", _lib.lib().vorn_dev_rsa_lock, _c_int(slot, "slot"), 0)

    def public_key_blob(self, slot: int) -> bytes:
        """The slot's public blob as the dongle holds it (136 bytes)."""
        with self._lock:
            return self._call_out(f"reading public key {slot}", _lib.lib().vorn_dev_rsa_public_blob,
                                  PUBLIC_BLOB_BYTES, _c_int(slot, "slot"))

    def public_key(self, slot: int) -> PublicKey:
        """The slot's public key: ``n, e = dongle.public_key(1)``, and its
        PEM text as ``.pem``. An empty slot raises code ``ERR_EMPTY``."""
        with rsa_key(None) as key, self._lock:
            self._call(f"reading public key {slot}", _lib.lib().vorn_dev_rsa_public_key, _c_int(slot, "slot"), key)
            return PublicKey.from_key(key)

    def rsa_encrypt(self, slot: int, message: BytesLike) -> bytes:
        """PKCS #1 v1.5 encryption on this computer with the slot's public
        key: at most 117 bytes in, 128 out."""
        length = len(view(message, "message"))
        with copy_in(message, "message") as source, self._lock:
            return self._call_out(f"RSA encryption with key pair {slot}", _lib.lib().vorn_dev_rsa_encrypt, RSA_BYTES,
                                  _c_int(slot, "slot"), source, length)

    def rsa_decrypt(self, slot: int, ciphertext: BytesLike) -> bytes:
        """Decryption by the dongle with the slot's private key; the
        ciphertext is 128 bytes."""
        length = len(view(ciphertext, "ciphertext"))
        with copy_in(ciphertext, "ciphertext") as source, self._lock:
            return self._call_out(f"RSA decryption with key pair {slot}", _lib.lib().vorn_dev_rsa_decrypt, RSA_BYTES,
                                  _c_int(slot, "slot"), source, length)
