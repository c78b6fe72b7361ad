"""RSA keys crossing into the library: private keys from PEM, DER or the
``cryptography`` package, and public keys as (n, e) and PEM."""

from __future__ import annotations

import ctypes
import re
from contextlib import contextmanager
from typing import Any, Iterator, NamedTuple, Optional, Protocol, Union

from . import _der, _lib
from ._buffers import BytesLike, view
from .errors import ERR_ARGUMENT, ERR_BUFFER_TOO_SMALL, OK, ArgumentError, check, make_error

RSA_N, RSA_E, RSA_D, RSA_P, RSA_Q = 1, 2, 3, 4, 5
_PART_NUMBERS = {"n": RSA_N, "e": RSA_E, "d": RSA_D, "p": RSA_P, "q": RSA_Q}
RSA_BITS = 1024
PUBLIC_KEY_PEM_MAX = 512


class SupportsPrivateNumbers(Protocol):
    """An RSA private key object of the ``cryptography`` package."""

    def private_numbers(self) -> Any:
        """Its numbers (``n``, ``e`` through ``public_numbers``, ``d``, ``p``, ``q``)."""


PrivateKeyInput = Union[BytesLike, str, SupportsPrivateNumbers]

_PEM = re.compile(rb"-----BEGIN ([A-Z0-9 ]+)-----\r?\n(.*?)-----END \1-----", re.DOTALL)
_ENCRYPTED = re.compile(rb"ENCRYPTED")  # a "Proc-Type: 4,ENCRYPTED" header
_BASE64 = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_BASE64_VALUE = {c: i for i, c in enumerate(_BASE64)}


def _refuse(what: str, why: str) -> ArgumentError:
    return ArgumentError(ERR_ARGUMENT, what, detail=why)


def _base64_into(body: memoryview, out: bytearray, what: str) -> int:
    """Decodes PEM Base64 into `out` (at least 3/4 of the body's size), which
    the caller wipes; the standard decoder returns immutable bytes, which
    could not be wiped. The number of bytes decoded."""
    accumulated, bits, padding, length = 0, 0, 0, 0
    for c in body:
        if c in b" \t\r\n":
            continue
        if c == ord("="):
            padding += 1
            continue
        value = _BASE64_VALUE.get(c)
        if value is None or padding:
            raise _refuse(what, "the PEM text is not Base64")
        accumulated = ((accumulated << 6) | value) & 0xFFFFFF
        bits += 6
        if bits >= 8:
            bits -= 8
            out[length] = (accumulated >> bits) & 0xFF
            length += 1
    if padding > 2 or bits >= 6:
        raise _refuse(what, "the PEM text is not Base64")
    return length


def _pem_body(text: memoryview, what: str) -> Optional[memoryview]:
    """The Base64 body of the PEM private key in `text`; None when `text` is no PEM."""
    match = _PEM.search(text)
    if match is None:
        return None
    label = match.group(1).decode("ascii")
    body = text[match.start(2):match.end(2)]
    if label == "ENCRYPTED PRIVATE KEY" or _ENCRYPTED.search(body) is not None:
        raise _refuse(what, "the key is encrypted; decrypt it first (openssl pkey -in KEY -out PLAIN.pem)")
    if label not in ("PRIVATE KEY", "RSA PRIVATE KEY"):
        raise _refuse(what, f"a PEM \"{label}\" is not an RSA private key")
    return body


def _bit_length(magnitude: memoryview) -> int:
    return 0 if magnitude[0] == 0 else (len(magnitude) - 1) * 8 + int(magnitude[0]).bit_length()


def _wipe(buffer: bytearray) -> None:
    buffer[:] = bytes(len(buffer))  # same length: in place, also while views of it exist


@contextmanager
def private_key_parts(key: PrivateKeyInput, what: str) -> Iterator[dict[str, memoryview]]:
    """n, e, d, p and q of a 1024-bit RSA private key as big-endian bytes,
    in buffers wiped when the block ends."""
    held: list[bytearray] = []
    try:
        if hasattr(key, "private_numbers") and not isinstance(key, (bytes, bytearray, memoryview, str)):
            parts = _numbers_parts(key, held, what)
        else:
            parts = _encoded_parts(key, held, what)
        bits = _bit_length(parts["n"])
        if bits != RSA_BITS:
            raise _refuse(what, f"the dongle takes {RSA_BITS}-bit RSA keys; this one has {bits} bits")
        yield parts
    finally:
        for buffer in held:
            _wipe(buffer)


def _encoded_parts(key: Union[BytesLike, str], held: list[bytearray], what: str) -> dict[str, memoryview]:
    source = bytearray(key.encode("ascii", "replace") if isinstance(key, str) else view(key, "private_key"))
    held.append(source)
    der = source
    body = _pem_body(memoryview(source), what)
    length = len(source)
    if body is not None:
        der = bytearray(len(body) * 3 // 4 + 3)  # made at its full size: never moved, so wiped whole
        held.append(der)
        length = _base64_into(body, der, what)
    try:
        whole = memoryview(der)[:length]
        return _der.rsa_private_key(_der.private_key_info(whole) if _der.is_pkcs8(whole) else whole)
    except _der.DerError as error:
        raise _refuse(what, f"not an RSA private key in PEM or DER ({error})") from None


def _numbers_parts(key: SupportsPrivateNumbers, held: list[bytearray], what: str) -> dict[str, memoryview]:
    try:
        numbers = key.private_numbers()
        values = {"n": numbers.public_numbers.n, "e": numbers.public_numbers.e, "d": numbers.d, "p": numbers.p,
                  "q": numbers.q}
    except AttributeError:
        raise _refuse(what, "the key object is not an RSA private key") from None
    sizes = {name: max((int(value).bit_length() + 7) // 8, 1) for name, value in values.items()}
    holder = bytearray(sum(sizes.values()))  # made at its full size: never moved, so wiped whole
    held.append(holder)
    offsets: dict[str, tuple[int, int]] = {}
    at = 0
    for name, value in values.items():
        offsets[name] = (at, sizes[name])
        holder[at:at + sizes[name]] = int(value).to_bytes(sizes[name], "big")
        at += sizes[name]
    whole = memoryview(holder)
    return {name: whole[start:start + size] for name, (start, size) in offsets.items()}


@contextmanager
def rsa_key(parts: Optional[dict[str, memoryview]]) -> Iterator[ctypes.c_void_p]:
    """A library RSA key holding `parts` (None: an empty key), freed and wiped
    by the library when the block ends."""
    lib = _lib.lib()
    key = ctypes.c_void_p(lib.vorn_rsa_key_new())
    if not key.value:
        raise MemoryError("vorn_rsa_key_new")
    try:
        for name, value in (parts or {}).items():
            buffer = (ctypes.c_char * len(value)).from_buffer(value)
            check(lib.vorn_rsa_key_set(key, _PART_NUMBERS[name], buffer, len(value)), f"taking the key's {name}")
            del buffer
        yield key
    finally:
        lib.vorn_rsa_key_free(ctypes.byref(key))


def _key_part(key: ctypes.c_void_p, part: int) -> int:
    lib = _lib.lib()
    length = ctypes.c_size_t(1024)
    buffer = ctypes.create_string_buffer(length.value)
    check(lib.vorn_rsa_key_get(key, part, buffer, ctypes.byref(length)), "reading a public key")
    return int.from_bytes(buffer.raw[: length.value], "big")


class PublicKey(NamedTuple):
    """An RSA public key: ``n, e = key``; ``key.pem`` is its PEM text."""

    n: int
    e: int

    @classmethod
    def from_key(cls, key: ctypes.c_void_p) -> "PublicKey":
        """The n and e of a library key."""
        return cls(_key_part(key, RSA_N), _key_part(key, RSA_E))

    @classmethod
    def from_blob(cls, blob: BytesLike) -> "PublicKey":
        """The key of a public blob (``vorndongle.pubkey``, :meth:`Dongle.public_key_blob`)."""
        source = bytes(view(blob, "blob"))
        with rsa_key(None) as key:
            check(_lib.lib().vorn_rsa_key_from_public_blob(key, source, len(source)), "reading a public key blob")
            return cls.from_key(key)

    @property
    def bits(self) -> int:
        """The modulus' size in bits."""
        return self.n.bit_length()

    @property
    def pem(self) -> str:
        """The "BEGIN PUBLIC KEY" PEM text (SubjectPublicKeyInfo) that OpenSSL reads."""
        parts = {name: memoryview(bytearray(value.to_bytes(max((value.bit_length() + 7) // 8, 1), "big")))
                 for name, value in (("n", self.n), ("e", self.e))}
        with rsa_key(parts) as key:
            length = ctypes.c_size_t(PUBLIC_KEY_PEM_MAX)
            for _ in range(2):
                buffer = ctypes.create_string_buffer(length.value)
                code = _lib.lib().vorn_rsa_key_public_pem(key, buffer, ctypes.byref(length))
                if code == OK:
                    return _lib.text(buffer.value)
                if code != ERR_BUFFER_TOO_SMALL:
                    break
            raise make_error(code, "writing a PEM public key")

    def to_cryptography(self) -> Any:
        """The key as a ``cryptography`` RSAPublicKey (that package must be installed)."""
        from cryptography.hazmat.primitives.asymmetric import rsa

        return rsa.RSAPublicNumbers(self.e, self.n).public_key()
