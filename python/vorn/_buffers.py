"""Byte buffers that cross into the library, wiped once a call is done."""

from __future__ import annotations

import ctypes
from typing import Iterator, Union
from contextlib import contextmanager

BytesLike = Union[bytes, bytearray, memoryview]

# Bounds on the sizes a caller may ask for, far above anything a dongle holds,
# so that a wrong length is refused instead of allocated.
MAX_BUFFER = 1 << 20


def view(data: BytesLike, name: str) -> memoryview:
    """The bytes of a bytes-like argument, or TypeError naming the argument."""
    if isinstance(data, str) or not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} must be bytes, bytearray or memoryview, not {type(data).__name__}")
    return memoryview(data).cast("B")


def wipe(buffer: "ctypes.Array[ctypes.c_char]") -> None:
    """Overwrites a buffer with zero bytes."""
    ctypes.memset(buffer, 0, ctypes.sizeof(buffer))


@contextmanager
def copy_in(data: BytesLike, name: str) -> Iterator["ctypes.Array[ctypes.c_char]"]:
    """A C copy of the bytes, wiped when the block ends."""
    source = view(data, name)
    buffer = (ctypes.c_char * max(len(source), 1))()
    if len(source) > 0:
        if source.readonly:  # bytes: no further copy of what the caller holds
            ctypes.memmove(buffer, bytes(source), len(source))
        else:  # a bytearray (of a key, say) is read in place, never copied into an immutable object
            ctypes.memmove(buffer, (ctypes.c_char * len(source)).from_buffer(source), len(source))
    try:
        yield buffer
    finally:
        wipe(buffer)


@contextmanager
def space(size: int) -> Iterator["ctypes.Array[ctypes.c_char]"]:
    """An output buffer of `size` bytes, wiped when the block ends."""
    buffer = (ctypes.c_char * max(size, 1))()
    try:
        yield buffer
    finally:
        wipe(buffer)
