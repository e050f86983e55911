"""Waits for a target's end, and the stop that sends the kill first."""

import math
import time
from typing import Optional

from . import _library as _c
from ._common import KILL, SESSION, Scope, _deadline, _event_names, _scope, _text
from ._errors import _raise
from ._send import send


class _EndWatch:
    """libdedive's watch of a target's end: it follows the target it found, however often it
    is waited on."""

    def __init__(self, text: Optional[bytes], scope: int, event_name: str):
        self._event_name = event_name
        handle = _c.ctypes.c_void_p()
        system_error = _c.ctypes.c_long()
        _raise(_c.library.dedive_end_watch_open(text, scope, _c.ctypes.byref(handle),
                                                _c.ctypes.byref(system_error)),
               system_error.value, event_name)
        self._handle = handle.value

    def __enter__(self) -> "_EndWatch":
        return self

    def __exit__(self, *exc_info: object) -> None:
        _c.library.dedive_end_watch_close(self._handle)

    def wait(self, ms: int) -> bool:
        """True once the target has ended; False at the time-out or on a signal."""
        system_error = _c.ctypes.c_long()
        error = _c.library.dedive_end_watch_wait(self._handle, ms, _c.ctypes.byref(system_error))
        if error in (_c.TIMED_OUT, _c.INTERRUPTED):
            return False
        _raise(error, system_error.value, self._event_name)
        return True

    def timed_out(self) -> None:
        _raise(_c.TIMED_OUT, 0, self._event_name)


# On Windows a wait is made in slices, so that Ctrl-C is handled promptly; on POSIX a signal
# cuts it short, and its handler runs (or raises) before the wait goes on.
_END_SLICE_MS = 100


def _wait_for_end(text: Optional[bytes], scope: int, deadline: Optional[float],
                  event_name: str) -> None:
    with _EndWatch(text, scope, event_name) as watch:
        while True:
            ms = -1 if deadline is None else max(0, math.ceil((deadline - time.monotonic()) * 1000))
            if _c.WINDOWS:
                ms = _END_SLICE_MS if ms < 0 else min(ms, _END_SLICE_MS)
            if watch.wait(ms):
                return
            if deadline is not None and time.monotonic() >= deadline:
                watch.timed_out()


def wait_for_end(instance_text: Optional[str] = None, timeout: Optional[float] = None, *,
                 scope: Scope = SESSION) -> None:
    """Waits until the target of the instance text has ended, however it ended, or until
    timeout seconds have passed (None: without end), never returning before either, and
    never opening the target's process. Returns at once when there is none; raises
    TimedOutError (a TimeoutError) when it is still there at the deadline, and the errors
    of send where they apply (AccessDeniedError: the waiter needs the right to set its kill
    event). On POSIX a new target of the same text started meanwhile does not keep it
    waiting; on Windows it looks every 5 ms."""
    text = _text(instance_text, "instance_text")
    _wait_for_end(text, _scope(scope), _deadline(timeout), _event_names(instance_text)[0])


def stop(instance_text: Optional[str] = None, timeout: Optional[float] = None, *,
         scope: Scope = SESSION) -> None:
    """Sends the kill request, then waits for the target's end as wait_for_end does, the
    timeout counted from the call. Raises NoTargetError when no live target took the
    request, and TimedOutError when it is still there at the deadline."""
    deadline = _deadline(timeout)
    send(KILL, instance_text, scope=scope)
    _wait_for_end(_text(instance_text, "instance_text"), _scope(scope), deadline,
                  _event_names(instance_text)[0])


