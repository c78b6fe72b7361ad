"""Loading libvorn.so.2 and declaring the C functions the package calls.

The library is looked up by its soname, as the dynamic linker finds it
(ldconfig's cache, LD_LIBRARY_PATH). An installation into a prefix of its own
also records where the library lies relative to the package (``_install.py``,
written by ``cmake --install``), so that ``import vorn`` works there without
LD_LIBRARY_PATH, as installed programs do through their run path.
"""

from __future__ import annotations

import ctypes
import os
import threading
from ctypes import c_char_p, c_int, c_int32, c_size_t, c_uint16, c_uint32, c_void_p
from typing import Any, Optional

SONAME = "libvorn.so.2"
MAJOR = 2


class LibraryError(ImportError):
    """libvorn 2 cannot be loaded: it is missing, or another major version."""


_P = c_void_p  # every opaque object and every byte buffer crosses as a plain pointer
_PP = ctypes.POINTER(c_void_p)
_SIZE_P = ctypes.POINTER(c_size_t)
_INT_P = ctypes.POINTER(c_int)

# name: (result type, argument types)
_SIGNATURES: dict[str, tuple[Any, list[Any]]] = {
    "vorn_version": (c_char_p, []),
    "vorn_version_number": (c_uint32, []),
    "vorn_strerror": (c_char_p, [c_int]),
    "vorn_error_entry": (c_int, [c_size_t, _INT_P, ctypes.POINTER(c_int32), _INT_P, ctypes.POINTER(c_char_p)]),
    "vorn_profile_new": (_P, []),
    "vorn_profile_free": (None, [_PP]),
    "vorn_profile_load": (c_int, [_P, c_char_p]),
    "vorn_profile_set": (c_int, [_P, c_int, c_char_p]),
    "vorn_profile_get": (c_int, [_P, c_int, _P, _SIZE_P]),
    "vorn_profile_has_access_code": (c_int, [_P]),
    "vorn_profile_error": (c_char_p, [_P]),
    "vorn_ctx_new": (_P, [_P]),
    "vorn_ctx_free": (None, [_PP]),
    "vorn_ctx_profile": (_P, [_P]),
    "vorn_ctx_set_trace": (c_int, [_P, _P, _P]),
    "vorn_dev_list_new": (c_int, [_P, _PP]),
    "vorn_dev_list_free": (None, [_PP]),
    "vorn_dev_list_count": (c_size_t, [_P]),
    "vorn_dev_list_get": (_P, [_P, c_size_t]),
    "vorn_dev_list_note": (c_char_p, [_P, c_size_t]),
    "vorn_dev_info_path": (c_char_p, [_P]),
    "vorn_dev_info_kind": (c_int, [_P]),
    "vorn_dev_info_status": (c_int, [_P]),
    "vorn_dev_info_reason": (c_char_p, [_P]),
    "vorn_dev_info_card_version": (c_uint16, [_P]),
    "vorn_dev_info_serial": (c_int, [_P, ctypes.POINTER(c_uint32)]),
    "vorn_dev_open": (c_int, [_P, c_char_p, _PP]),
    "vorn_dev_open_serial": (c_int, [_P, c_uint32, _PP]),
    "vorn_dev_close": (c_int, [_PP]),
    "vorn_dev_path": (c_char_p, [_P]),
    "vorn_dev_kind": (c_int, [_P]),
    "vorn_dev_card_version": (c_uint16, [_P]),
    "vorn_dev_last_cause": (c_int, [_P, _INT_P, ctypes.POINTER(c_int32)]),
    "vorn_dev_login": (c_int, [_P, c_char_p]),
    "vorn_dev_serial": (c_int, [_P, ctypes.POINTER(c_uint32)]),
    "vorn_dev_gusn": (c_int, [_P, _P, _SIZE_P]),
    "vorn_dev_led_off": (c_int, [_P]),
    "vorn_dev_led_blink": (c_int, [_P, c_int]),
    "vorn_dev_rtc": (c_int, [_P, _P, _SIZE_P]),
    "vorn_dev_rtc_seconds": (c_int, [_P, ctypes.POINTER(c_uint32)]),
    "vorn_dev_timer_reset": (c_int, [_P]),
    "vorn_dev_timer_start": (c_int, [_P, c_int]),
    "vorn_dev_timer_stop": (c_int, [_P, c_int]),
    "vorn_dev_timer_read": (c_int, [_P, ctypes.POINTER(c_uint32)]),
    "vorn_dev_area_size": (c_int, [_P, c_int, _SIZE_P]),
    "vorn_dev_area_read": (c_int, [_P, c_int, c_size_t, _P, _SIZE_P]),
    "vorn_dev_area_write": (c_int, [_P, c_int, c_size_t, _P, c_size_t]),
    "vorn_dev_area_lock": (c_int, [_P, c_int, c_int]),
    "vorn_dev_tea_write_key": (c_int, [_P, _P]),
    "vorn_dev_tea_encrypt": (c_int, [_P, _P, _P]),
    "vorn_dev_tea_decrypt": (c_int, [_P, _P, _P]),
    "vorn_dev_hmac_write_key": (c_int, [_P, _P, c_size_t]),
    "vorn_dev_hmac_sha1": (c_int, [_P, _P, c_size_t, _P, _SIZE_P]),
    "vorn_dev_tdes_write_key": (c_int, [_P, _P]),
    "vorn_dev_tdes_encrypt": (c_int, [_P, _P, _P, c_size_t, _P, _SIZE_P]),
    "vorn_dev_tdes_decrypt": (c_int, [_P, _P, _P, c_size_t, _P, _SIZE_P]),
    "vorn_rsa_key_new": (_P, []),
    "vorn_rsa_key_free": (None, [_PP]),
    "vorn_rsa_key_set": (c_int, [_P, c_int, _P, c_size_t]),
    "vorn_rsa_key_get": (c_int, [_P, c_int, _P, _SIZE_P]),
    "vorn_rsa_key_bits": (c_size_t, [_P]),
    "vorn_rsa_key_public_pem": (c_int, [_P, _P, _SIZE_P]),
    "vorn_rsa_key_from_public_blob": (c_int, [_P, _P, c_size_t]),
    "vorn_dev_rsa_generate": (c_int, [_P, c_int]),
    "vorn_dev_rsa_write_key": (c_int, [_P, c_int, _P]),
    "vorn_dev_rsa_write_blobs": (c_int, [_P, c_int, _P, c_size_t, _P, c_size_t]),
    "vorn_dev_rsa_erase": (c_int, [_P, c_int]),
    "vorn_dev_rsa_lock": (c_int, [_P, c_int, c_int]),
    "vorn_dev_rsa_public_blob": (c_int, [_P, c_int, _P, _SIZE_P]),
    "vorn_dev_rsa_public_key": (c_int, [_P, c_int, _P]),
    "vorn_dev_rsa_encrypt": (c_int, [_P, c_int, _P, c_size_t, _P, _SIZE_P]),
    "vorn_dev_rsa_decrypt": (c_int, [_P, c_int, _P, c_size_t, _P, _SIZE_P]),
    "vorn_rsa_generate_key_files": (c_int, [_P, c_char_p]),
}

# The trace receiver: void fn(void *arg, const char *line).
TRACE_FN = ctypes.CFUNCTYPE(None, c_void_p, c_char_p)

_loaded: Optional[ctypes.CDLL] = None
_load_lock = threading.Lock()


def _installed_path() -> Optional[str]:
    """The library beside an installation of the package in a prefix of its own."""
    try:
        from . import _install  # type: ignore[attr-defined]
    except ImportError:
        return None
    relative = getattr(_install, "LIBRARY_RELATIVE", None)
    if not isinstance(relative, str):
        return None
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), relative))


def _open() -> ctypes.CDLL:
    """The library by its soname, else beside an installation of the package."""
    try:
        return ctypes.CDLL(SONAME)
    except OSError as error:
        by_soname = error
    path = _installed_path()
    if path is not None and os.path.exists(path):
        try:
            return ctypes.CDLL(path)
        except OSError as by_path:
            raise LibraryError(f"{path} could not be loaded: {by_path}") from by_path
    raise LibraryError(
        f"{SONAME} (libvorn {MAJOR}) was not found: {by_soname}. Install the libvorn{MAJOR} package, or, "
        f"in a build tree, set LD_LIBRARY_PATH to the directory of {SONAME}"
    ) from by_soname


def _check_version(lib: ctypes.CDLL) -> None:
    try:
        number = lib.vorn_version_number
    except AttributeError:
        raise LibraryError(f"{lib._name} is not libvorn {MAJOR} (it has no vorn_version_number)") from None
    number.restype = c_uint32
    number.argtypes = []
    version = int(number())
    major = version // 10000
    if major != MAJOR:
        found = f"{major}.{version // 100 % 100}.{version % 100}"
        raise LibraryError(f"{lib._name} is libvorn {found}; this package needs libvorn {MAJOR}")


def _declare(lib: ctypes.CDLL) -> None:
    _check_version(lib)
    for name, (restype, argtypes) in _SIGNATURES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryError(f"{lib._name} lacks {name}: not a complete libvorn {MAJOR}") from None
        function.restype = restype
        function.argtypes = argtypes


def lib() -> ctypes.CDLL:
    """The loaded and declared library; loads it on first use."""
    global _loaded
    with _load_lock:
        if _loaded is None:
            candidate = _open()
            _declare(candidate)
            _loaded = candidate
        return _loaded


def text(value: Optional[bytes]) -> str:
    """A text of the library (UTF-8; a NULL pointer is the empty text)."""
    return "" if value is None else value.decode("utf-8", errors="replace")
