"""Profiles: the settings that tie the library to one vendor's dongles."""

from __future__ import annotations

import ctypes
import enum
import os
import threading
import weakref
from typing import Optional, Union

from . import _lib
from .errors import ERR_BUFFER_TOO_SMALL, OK, ArgumentError, make_error

Number = Union[int, str]
PathLike = Union[str, "os.PathLike[str]"]


class Field(enum.IntEnum):
    """The fields of a profile, as ``vorn_profile_set`` numbers them."""

    PRODUCT_CODE = 1
    ACCESS_CODE = 2
    REQUEST_ACCESS_VALUE = 3
    AREA1_LOCK_CODE = 4
    AREA2_LOCK_CODE = 5
    RSA_LOCK_CODE = 6
    TDES_IV = 7


def _free(pointer: ctypes.c_void_p) -> None:
    _lib.lib().vorn_profile_free(ctypes.byref(pointer))


def _number_text(value: Number, name: str) -> str:
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError(f"{name} must be an int or its text, not {type(value).__name__}")
    if isinstance(value, int):
        if not 0 <= value <= 0xFFFFFFFF:
            raise ArgumentError(-1000, name, detail="a 32-bit number, 0 to 0xFFFFFFFF")
        return f"{value:#x}"
    return value


def _parse_number(text: str) -> int:
    return int(text[2:], 16) if text[:2].lower() == "0x" else int(text, 10)


class Profile:
    """The product code, access code, request access value, lock codes and
    TDES initial value a :class:`~vorn.Context` works with.

    ``Profile()`` holds the settings the library was built with; keyword
    arguments replace single fields::

        profile = vorn.Profile(product_code="ACME0001", access_code="12345678")
        profile = vorn.Profile.load("~/.config/vorn/profile", tdes_iv="ACMEIV01")

    Numbers are ints or their text ("0x5A3C9E17"). The access code is never
    read back; :attr:`has_access_code` tells whether there is one. A profile
    is used from one thread at a time (it guards itself with a lock).
    """

    def __init__(
        self,
        *,
        product_code: Optional[str] = None,
        access_code: Optional[str] = None,
        request_access_value: Optional[Number] = None,
        area1_lock_code: Optional[Number] = None,
        area2_lock_code: Optional[Number] = None,
        rsa_lock_code: Optional[Number] = None,
        tdes_iv: Optional[str] = None,
    ) -> None:
        lib = _lib.lib()
        self._lock = threading.Lock()
        self._pointer = ctypes.c_void_p(lib.vorn_profile_new())
        if not self._pointer.value:
            raise MemoryError("vorn_profile_new")
        self._finalizer = weakref.finalize(self, _free, self._pointer)
        self.update(
            product_code=product_code,
            access_code=access_code,
            request_access_value=request_access_value,
            area1_lock_code=area1_lock_code,
            area2_lock_code=area2_lock_code,
            rsa_lock_code=rsa_lock_code,
            tdes_iv=tdes_iv,
        )

    @classmethod
    def load(cls, path: PathLike, **fields: Optional[Union[Number, str]]) -> "Profile":
        """The built-in settings overlaid with a profile file, then with `fields`.

        The file must be this user's (or root's), writable by nobody else and,
        as it may hold the access code, readable by nobody else. A refused file
        raises :class:`~vorn.Error` (code ``ERR_PERMISSION``, ``ERR_PROFILE`` or
        ``ERR_FILE``) whose ``detail`` says which file, which line and why.
        """
        profile = cls()
        profile.load_file(path)
        profile.update(**fields)  # type: ignore[arg-type]
        return profile

    def load_file(self, path: PathLike) -> None:
        """Reads a profile file over the values this profile holds."""
        encoded = os.fsencode(os.path.expanduser(os.fspath(path)))
        with self._lock:
            code = _lib.lib().vorn_profile_load(self._pointer, encoded)
            if code != OK:
                raise make_error(code, f"loading profile {os.fsdecode(encoded)}", detail=self._error())

    def update(
        self,
        *,
        product_code: Optional[str] = None,
        access_code: Optional[str] = None,
        request_access_value: Optional[Number] = None,
        area1_lock_code: Optional[Number] = None,
        area2_lock_code: Optional[Number] = None,
        rsa_lock_code: Optional[Number] = None,
        tdes_iv: Optional[str] = None,
    ) -> None:
        """Sets the fields given (None leaves a field as it is)."""
        values: list[tuple[Field, Optional[str]]] = [
            (Field.PRODUCT_CODE, _text(product_code, "product_code")),
            (Field.ACCESS_CODE, _text(access_code, "access_code")),
            (Field.REQUEST_ACCESS_VALUE, None if request_access_value is None
             else _number_text(request_access_value, "request_access_value")),
            (Field.AREA1_LOCK_CODE, None if area1_lock_code is None else _number_text(area1_lock_code, "area1_lock_code")),
            (Field.AREA2_LOCK_CODE, None if area2_lock_code is None else _number_text(area2_lock_code, "area2_lock_code")),
            (Field.RSA_LOCK_CODE, None if rsa_lock_code is None else _number_text(rsa_lock_code, "rsa_lock_code")),
            (Field.TDES_IV, _text(tdes_iv, "tdes_iv")),
        ]
        for field, value in values:
            if value is not None:
                self._set(field, value)

    def remove_access_code(self) -> None:
        """Removes the access code: the session then verifies none."""
        self._set(Field.ACCESS_CODE, None)

    def _set(self, field: Field, value: Optional[str]) -> None:
        encoded = None if value is None else value.encode("utf-8")
        with self._lock:
            code = _lib.lib().vorn_profile_set(self._pointer, int(field), encoded)
            if code != OK:
                shown = "" if field == Field.ACCESS_CODE else f" {value!r}"
                raise make_error(code, f"setting {field.name.lower()}{shown}", detail=self._error())

    def _error(self) -> str:
        return _lib.text(_lib.lib().vorn_profile_error(self._pointer))

    def get(self, field: Field) -> str:
        """The text form of a field (never the access code: ArgumentError)."""
        with self._lock:
            return get_field(self._pointer, field)

    @property
    def product_code(self) -> str:
        """The product code, 8 ASCII characters."""
        return self.get(Field.PRODUCT_CODE)

    @property
    def tdes_iv(self) -> str:
        """The TDES initial value used when a call gives none, 8 ASCII characters."""
        return self.get(Field.TDES_IV)

    @property
    def request_access_value(self) -> int:
        """The 32-bit value every card-program request carries."""
        return _parse_number(self.get(Field.REQUEST_ACCESS_VALUE))

    @property
    def area1_lock_code(self) -> int:
        """The lock code of data area 1."""
        return _parse_number(self.get(Field.AREA1_LOCK_CODE))

    @property
    def area2_lock_code(self) -> int:
        """The lock code of data area 2."""
        return _parse_number(self.get(Field.AREA2_LOCK_CODE))

    @property
    def rsa_lock_code(self) -> int:
        """The lock code of the key-pair slots."""
        return _parse_number(self.get(Field.RSA_LOCK_CODE))

    @property
    def has_access_code(self) -> bool:
        """Whether the profile carries an access code (it is never disclosed)."""
        with self._lock:
            return bool(_lib.lib().vorn_profile_has_access_code(self._pointer))

    def __repr__(self) -> str:
        return (f"Profile(product_code={self.product_code!r}, tdes_iv={self.tdes_iv!r}, "
                f"has_access_code={self.has_access_code})")


def _text(value: Optional[str], name: str) -> Optional[str]:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    return value


def get_field(pointer: ctypes.c_void_p, field: Field) -> str:
    """A field's text from a profile pointer (also a context's read-only one)."""
    lib = _lib.lib()
    size = ctypes.c_size_t(64)
    for _ in range(2):
        buffer = ctypes.create_string_buffer(size.value)
        code = lib.vorn_profile_get(pointer, int(field), buffer, ctypes.byref(size))
        if code == OK:
            return _lib.text(buffer.value)
        if code != ERR_BUFFER_TOO_SMALL:
            raise make_error(code, f"reading {field.name.lower()}")
    raise make_error(ERR_BUFFER_TOO_SMALL, f"reading {field.name.lower()}")
