"""Waits for a target's end, and the stop that sends the kill and waits for the end of the
target that took it."""

import functools
import math
import signal
import threading
import time
from typing import Callable, Optional

from . import _library as _c
from ._common import SESSION, Scope, _deadline, _event_names, _scope, _slice_ms, _text
from ._errors import _raise

# The longest time-out that the library is given, in milliseconds (a C long on Windows); a
# later deadline is a wait without end there, and the caller keeps the deadline.
_LONGEST_CALL_MS = 2**31 - 1
_SIGNALS = signal.valid_signals() if hasattr(signal, "pthread_sigmask") else set()


def _block_signals() -> None:
    # In an end call's thread: a signal goes to the caller, whose wait it cuts short so that
    # its handler runs, and never to the call.
    if _SIGNALS:
        signal.pthread_sigmask(signal.SIG_BLOCK, _SIGNALS)


class _EndCall:
    """One call of the library's wait for an end, or of its stop, made in a thread of its own
    with every signal blocked, so that nothing cuts it short: a stop's wait follows the very
    target that took its kill to its end, and a caller waits for the call as it likes (in
    slices, to handle its signals, or in asyncio). A caller that stops waiting leaves the call
    to end in its thread at the deadline, or with the target."""

    def __init__(self, stop: bool, text: Optional[bytes], scope: int, owner: Optional[str],
                 deadline: Optional[float], event_name: str):
        self._event_name = event_name
        self._owner = owner
        self._deadline = deadline
        self._done = threading.Event()
        self._lock = threading.Lock()
        self._then: Optional[Callable[[], None]] = None
        self._outcome = (_c.SYSTEM, 0)
        # Beyond the longest time-out, the library waits without end and the caller keeps the
        # deadline; otherwise the library's own time-out ends the call.
        self.keeps_deadline = deadline is not None and self._ms() < 0
        owner_name = _text(owner, "owner")
        if stop or owner is not None:
            call = functools.partial(self._call, stop, text, scope, owner_name)
        else:
            # The watch is opened, and looked at, in the caller's thread: no target, or one
            # that has ended, needs no thread; the thread goes on with the target found.
            watch = _c.ctypes.c_void_p()
            system_error = _c.ctypes.c_long()
            error = _c.library.dedive_end_watch_open(text, scope, _c.ctypes.byref(watch),
                                                     _c.ctypes.byref(system_error))
            if error == _c.OK:
                error = _c.library.dedive_end_watch_wait(watch, 0, _c.ctypes.byref(system_error))
            if error != _c.TIMED_OUT or self._ms() == 0:
                _c.library.dedive_end_watch_close(watch)
                self._finish(error, system_error.value)
                return
            call = functools.partial(self._follow, watch.value)
        threading.Thread(target=call, name="dedive end call", daemon=True).start()

    def _ms(self) -> int:
        if self._deadline is None:
            return -1
        ms = max(0, math.ceil((self._deadline - time.monotonic()) * 1000))
        return -1 if ms > _LONGEST_CALL_MS else ms

    def _call(self, stop: bool, text: Optional[bytes], scope: int,
              owner: Optional[bytes]) -> None:
        error, system_error = _c.SYSTEM, _c.ctypes.c_long()
        try:
            _block_signals()
            function = _c.library.dedive_stop_owned if stop else \
                _c.library.dedive_wait_for_end_owned
            error = function(text, scope, owner, self._ms(), _c.ctypes.byref(system_error))
            while error == _c.INTERRUPTED:  # no signal reaches this thread: never, in fact
                error = _c.library.dedive_wait_for_end_owned(text, scope, owner, self._ms(),
                                                             _c.ctypes.byref(system_error))
        finally:
            self._finish(error, system_error.value)

    def _follow(self, watch: int) -> None:
        error, system_error = _c.SYSTEM, _c.ctypes.c_long()
        try:
            _block_signals()
            error = _c.INTERRUPTED
            while error == _c.INTERRUPTED:  # as above
                error = _c.library.dedive_end_watch_wait(watch, self._ms(),
                                                         _c.ctypes.byref(system_error))
        finally:
            _c.library.dedive_end_watch_close(watch)
            self._finish(error, system_error.value)

    def _finish(self, error: int, system_error: int) -> None:
        with self._lock:
            self._outcome = (error, system_error)
            self._done.set()
            then, self._then = self._then, None
        if then is not None:
            then()

    def then(self, call: Callable[[], None]) -> None:
        """Calls call (from any thread) once the library's call has returned."""
        with self._lock:
            if not self._done.is_set():
                self._then = call
                return
        call()

    def wait(self) -> None:
        """Returns once the target has ended; raises what the library found, or TimedOutError
        once the deadline has passed."""
        deadline = self._deadline if self.keeps_deadline else None
        while True:
            ms = _slice_ms(deadline)
            if self._done.wait(None if ms is None else ms / 1000):
                break
            if deadline is not None and time.monotonic() >= deadline:
                self.timed_out()
        self.outcome()

    def seconds_left(self) -> Optional[float]:
        """How long a caller that keeps the deadline waits still; None: until the call ends."""
        if not self.keeps_deadline:
            return None
        return max(0.0, self._deadline - time.monotonic())  # type: ignore[operator]

    def outcome(self) -> None:
        error, system_error = self._outcome
        _raise(error, system_error, self._event_name, self._owner)

    def timed_out(self) -> None:
        _raise(_c.TIMED_OUT, 0, self._event_name)


def _end_call(stop: bool, instance_text: Optional[str], timeout: Optional[float],
              scope: Scope, owner: Optional[str]) -> _EndCall:
    text = _text(instance_text, "instance_text")
    return _EndCall(stop, text, _scope(scope), owner, _deadline(timeout),
                    _event_names(instance_text)[0])


def wait_for_end(instance_text: Optional[str] = None, timeout: Optional[float] = None, *,
                 scope: Scope = SESSION, owner: Optional[str] = None) -> None:
    """Waits until the target of the instance text has ended, however it ended, or until
    timeout seconds have passed (None: without end), never returning before either, and
    never opening the target's process. Returns at once when there is none (a text with a
    slash or a backslash has none); raises TimedOutError (a TimeoutError) when it is still
    there at the deadline, and the errors of send where they apply (AccessDeniedError: the
    waiter needs the right to set its kill event). On POSIX a new target of the same text
    started meanwhile does not keep it waiting; on Windows it looks every 5 ms. A signal's
    Python handler runs during the wait, and what it raises ends it (the library's wait goes
    on in a thread of its own until the end or the deadline). ``owner``, as for send: a kill
    event of anyone else raises OtherOwnerError."""
    _end_call(False, instance_text, timeout, scope, owner).wait()


def stop(instance_text: Optional[str] = None, timeout: Optional[float] = None, *,
         scope: Scope = SESSION, owner: Optional[str] = None) -> None:
    """Sends the kill request, then waits for the end of the target that took it, as
    wait_for_end does, the timeout counted from the call: a target started after it never
    keeps it waiting. Raises NoTargetError when no live target took the request, and
    TimedOutError when it is still there at the deadline; ``owner`` as for send."""
    _end_call(True, instance_text, timeout, scope, owner).wait()
