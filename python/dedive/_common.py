"""The requests, the scopes, and the checks and clocks that every call shares."""

import enum
import math
import numbers
import time
from typing import Optional

from . import _library as _c


class Request(enum.IntEnum):
    """A request; its value is dedive's signal argument. It prints as its name."""

    INTERRUPT = 8
    KILL = 9

    def __str__(self) -> str:
        return self.name

    def __format__(self, format_spec: str) -> str:
        return self.name if not format_spec else int.__format__(self, format_spec)


KILL = Request.KILL
INTERRUPT = Request.INTERRUPT


class Scope(enum.IntEnum):
    """Where a target's events are named. SESSION: in the creating process's session, where
    the dedive command looks. GLOBAL: on Windows in the global namespace, where a service's
    events can be reached from a user's session (creating them there needs
    SeCreateGlobalPrivilege, which services and elevated administrators hold). POSIX has one
    namespace: there the scope changes nothing."""

    SESSION = 0
    GLOBAL = 1

    def __str__(self) -> str:
        return self.name


SESSION = Scope.SESSION
GLOBAL = Scope.GLOBAL

def _scope(scope: object) -> int:
    if isinstance(scope, bool) or scope not in (SESSION, GLOBAL):
        raise ValueError(f"scope must be dedive.SESSION or dedive.GLOBAL, not {scope!r}")
    return int(scope)  # type: ignore[call-overload]


def _event_names(instance_text: Optional[str]) -> "tuple[str, str]":
    suffix = "" if instance_text is None else "_" + instance_text
    return "VQ_KILL_EVENT" + suffix, "VQ_INTERRUPT_EVENT" + suffix


def _text(value: Optional[str], what: str) -> Optional[bytes]:
    """The UTF-8 bytes for the C library; a NUL or anything but text is refused."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str or None, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{what} holds a NUL character")
    return value.encode("utf-8")  # a lone surrogate raises UnicodeEncodeError


def _deadline(timeout: Optional[float]) -> Optional[float]:
    """The monotonic time at which a wait ends, or None for a wait without end."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
        raise TypeError(f"timeout must be a number or None, not {type(timeout).__name__}")
    if timeout < 0:
        raise ValueError("timeout must not be negative")
    try:
        seconds = float(timeout)
    except OverflowError:  # an int past float's range
        return None
    if math.isnan(seconds):
        raise ValueError("timeout must not be NaN")
    deadline = time.monotonic() + seconds
    return None if math.isinf(deadline) else deadline


# The most one system wait is given, in milliseconds: poll takes a C int. On Windows a wait
# is cut into slices, so that Python's handler for Ctrl-C runs promptly.
_LONGEST_MS = 2**31 - 1 if not _c.WINDOWS else 100


def _slice_ms(deadline: Optional[float]) -> Optional[int]:
    if deadline is None:
        return None if not _c.WINDOWS else _LONGEST_MS
    left = deadline - time.monotonic()
    return max(0, min(_LONGEST_MS, math.ceil(left * 1000)))
