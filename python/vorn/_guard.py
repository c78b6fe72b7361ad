"""Keeps a library object alive while calls on it run."""

from __future__ import annotations

import threading
from contextlib import contextmanager
from typing import Iterator

from .errors import ArgumentError, ERR_ARGUMENT


class Guard:
    """Counts the calls in flight on an object that any thread may use at
    once (a context), so that closing it waits for them instead of freeing
    what they still use."""

    def __init__(self, name: str) -> None:
        self._name = name
        self._changed = threading.Condition(threading.Lock())
        self._running = 0
        self._closed = False

    @property
    def closed(self) -> bool:
        """Whether the object was closed (or is being closed)."""
        with self._changed:
            return self._closed

    @contextmanager
    def use(self) -> Iterator[None]:
        """Holds the object open for one call; ArgumentError once it is closed."""
        with self._changed:
            if self._closed:
                raise ArgumentError(ERR_ARGUMENT, f"the {self._name} is closed")
            self._running += 1
        try:
            yield
        finally:
            with self._changed:
                self._running -= 1
                self._changed.notify_all()

    def close(self) -> bool:
        """Refuses new calls and waits for those in flight; False when it was closed before."""
        with self._changed:
            if self._closed:
                return False
            self._closed = True
            while self._running > 0:
                self._changed.wait()
            return True
