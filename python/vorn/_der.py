"""A small DER reader for RSA private keys (PKCS #1 and PKCS #8), for use
without the ``cryptography`` package. It reads what it needs and checks
every length against the bytes there are."""

from __future__ import annotations

from typing import Optional

SEQUENCE = 0x30
INTEGER = 0x02
OCTET_STRING = 0x04
NULL = 0x05
OBJECT_IDENTIFIER = 0x06

# 1.2.840.113549.1.1.1, rsaEncryption
RSA_ENCRYPTION = bytes.fromhex("2a864886f70d010101")


class DerError(ValueError):
    """The bytes are not the DER structure expected."""


class Reader:
    """Reads tag-length-value items one after the other from a buffer."""

    def __init__(self, data: memoryview) -> None:
        self._data = data
        self._at = 0

    @property
    def done(self) -> bool:
        """Whether every byte was read."""
        return self._at == len(self._data)

    def peek_tag(self) -> Optional[int]:
        """The tag of the next item, None at the end."""
        return None if self.done else int(self._data[self._at])

    def item(self, tag: int, name: str) -> memoryview:
        """The contents of the next item, which must have `tag`."""
        if self.done:
            raise DerError(f"{name} is missing")
        found = self._data[self._at]
        if found != tag:
            raise DerError(f"{name}: tag {found:#04x} where {tag:#04x} belongs")
        length, start = self._length(self._at + 1, name)
        if length > len(self._data) - start:
            raise DerError(f"{name}: {length} bytes announced, {len(self._data) - start} there")
        self._at = start + length
        return self._data[start:self._at]

    def _length(self, at: int, name: str) -> tuple[int, int]:
        if at >= len(self._data):
            raise DerError(f"{name}: the length is cut off")
        first = self._data[at]
        if first < 0x80:
            return first, at + 1
        count = first & 0x7F
        if count == 0 or count > 4:
            raise DerError(f"{name}: a length of {count} bytes is not taken")
        if at + 1 + count > len(self._data):
            raise DerError(f"{name}: the length is cut off")
        return int.from_bytes(self._data[at + 1:at + 1 + count], "big"), at + 1 + count


def unsigned(contents: memoryview, name: str) -> memoryview:
    """The magnitude of a non-negative INTEGER, without its sign byte."""
    if len(contents) == 0:
        raise DerError(f"{name} is an empty integer")
    if contents[0] & 0x80:
        raise DerError(f"{name} is negative")
    start = 0
    while start < len(contents) - 1 and contents[start] == 0:
        start += 1
    return contents[start:]


def small_integer(contents: memoryview, name: str) -> int:
    """A short INTEGER (a version number)."""
    if len(contents) == 0 or len(contents) > 4:
        raise DerError(f"{name} is not a small integer")
    return int.from_bytes(contents, "big", signed=True)


# n, e, d, p, q of an RSAPrivateKey (the CRT values after them are not needed:
# the library computes its own from these).
RSA_PARTS = ("n", "e", "d", "p", "q")


def rsa_private_key(der: memoryview) -> dict[str, memoryview]:
    """The numbers of a PKCS #1 RSAPrivateKey (two primes)."""
    outer = Reader(der)
    body = Reader(outer.item(SEQUENCE, "RSAPrivateKey"))
    if not outer.done:
        raise DerError("bytes after the RSAPrivateKey")
    version = small_integer(body.item(INTEGER, "version"), "version")
    if version != 0:
        raise DerError("a key of more than two primes is not taken")
    parts = {name: unsigned(body.item(INTEGER, name), name) for name in RSA_PARTS}
    for name in ("exponent1", "exponent2", "coefficient"):
        body.item(INTEGER, name)
    if not body.done:
        raise DerError("bytes after the coefficient of the RSAPrivateKey")
    return parts


def private_key_info(der: memoryview) -> memoryview:
    """The RSAPrivateKey inside a PKCS #8 PrivateKeyInfo of an RSA key."""
    outer = Reader(der)
    body = Reader(outer.item(SEQUENCE, "PrivateKeyInfo"))
    if not outer.done:
        raise DerError("bytes after the PrivateKeyInfo")
    version = small_integer(body.item(INTEGER, "version"), "version")
    if version not in (0, 1):
        raise DerError(f"PrivateKeyInfo version {version} is not taken")
    algorithm = Reader(body.item(SEQUENCE, "algorithm"))
    if bytes(algorithm.item(OBJECT_IDENTIFIER, "algorithm")) != RSA_ENCRYPTION:
        raise DerError("not an RSA key (its algorithm is not rsaEncryption)")
    if not algorithm.done:
        algorithm.item(NULL, "algorithm parameters")
    return body.item(OCTET_STRING, "privateKey")  # attributes and a public key may follow; not needed


def is_pkcs8(der: memoryview) -> bool:
    """Whether the DER bytes look like a PrivateKeyInfo rather than an RSAPrivateKey:
    after the version, a SEQUENCE (the algorithm) instead of an INTEGER (n)."""
    try:
        body = Reader(Reader(der).item(SEQUENCE, "key"))
        body.item(INTEGER, "version")
        return body.peek_tag() == SEQUENCE
    except DerError:
        return False
