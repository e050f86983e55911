"""Become a target of dedive's kill and interrupt requests, or send them.

A target creates the kill event and the interrupt event of its instance text, and takes
the requests that ``dedive 9 TEXT`` and ``dedive 8 TEXT`` (or :func:`send`) set::

    import dedive

    with dedive.Target("worker-1") as target:
        while target.wait() is not dedive.KILL:
            ...  # an interrupt: stop the current work

The same with asyncio, on POSIX and Windows alike::

    async def main():
        with dedive.Target("worker-1") as target:
            async for request in target:
                if request is dedive.KILL:
                    break
                ...  # an interrupt

And from a supervisor, without starting a process::

    try:
        dedive.send(dedive.KILL, "worker-1")
    except dedive.NoTargetError:
        ...  # not running

or, to ask it to end and wait for its end, up to a deadline::

    try:
        dedive.stop("worker-1", timeout=10)
    except TimeoutError:
        ...  # still running after 10 seconds: end it by force

Each request is reported once, however often it was sent before it was taken, and kill
comes first when both are pending. The events go with the target: when it is closed, when
the program ends, and in a child made by os.fork, where the package closes the child's
copies at once, so that the events end with the parent and the child never removes them
(there the target raises ForkedError).

A Target may be shared by threads: waits and takes from several threads at once each report
a request once, and close() waits for a take under way. It cannot be copied or pickled: it
owns the events of one process. A request prints as its name, ``print(dedive.KILL)`` as
``KILL``, and compares equal to its number (9, or 8 for INTERRUPT).
"""

import asyncio
import atexit
import enum
import math
import numbers
import os
import select
import threading
import time
import warnings
import weakref
from typing import AsyncIterator, Optional, Union

from . import _library as _c

__version__ = "0.4.0"

__all__ = [
    "Request", "KILL", "INTERRUPT", "Scope", "SESSION", "GLOBAL", "Target", "send",
    "wait_for_end", "stop", "wait_for_end_async", "stop_async",
    "Error", "NameTakenError", "NoTargetError", "AccessDeniedError", "NotAnEventError",
    "NotSetError", "ForkedError", "TimedOutError", "NoPrivilegeError",
]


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


class Error(OSError):
    """A failure of libdedive: ``strerror`` is its text, ``errno`` the system's error (errno
    on POSIX, GetLastError() on Windows) where there was one, ``error`` the library's own
    number, and ``filename`` the event's name where one event was meant."""

    def __init__(self, error: int, system_error: int = 0, event_name: Optional[str] = None):
        text = _c.library.dedive_error_text(error).decode()
        super().__init__(system_error or None, text, event_name)
        self.error = error

    def __str__(self) -> str:
        said = self.strerror if self.errno is None else f"[Errno {self.errno}] {self.strerror}"
        return said if self.filename is None else f"{said}: {self.filename}"


class NameTakenError(Error):
    """A live target, or something else, holds one of the events' names."""


class NoTargetError(Error):
    """No live target of that instance text: no such event, or none that a target reads."""


class AccessDeniedError(Error, PermissionError):
    """The target did not grant this user the right to set its event."""


class NotAnEventError(Error):
    """Something other than an event holds the event's name."""


class NotSetError(Error):
    """The event was opened but could not be set (on POSIX, its reader went away)."""


class ForkedError(Error):
    """The target was used in a child made by os.fork: it is its parent's."""


class TimedOutError(Error, TimeoutError):
    """The target was still there when the time-out of a wait for its end ran out."""


class NoPrivilegeError(Error, PermissionError):
    """(Windows) A target in the global scope needs SeCreateGlobalPrivilege."""


_ERRORS = {
    _c.NAME_TAKEN: NameTakenError,
    _c.NO_TARGET: NoTargetError,
    _c.ACCESS_DENIED: AccessDeniedError,
    _c.NOT_AN_EVENT: NotAnEventError,
    _c.NOT_SET: NotSetError,
    _c.FORKED: ForkedError,
    _c.TIMED_OUT: TimedOutError,
    _c.NO_PRIVILEGE: NoPrivilegeError,
}


def _raise(error: int, system_error: int = 0, event_name: Optional[str] = None) -> None:
    if error == _c.OK:
        return
    text = _c.library.dedive_error_text(error).decode()
    if error in (_c.INVALID_ARGUMENT, _c.NAME_TOO_LONG):
        raise ValueError(text)
    if error == _c.OUT_OF_MEMORY:
        raise MemoryError(text)
    raise _ERRORS.get(error, Error)(error, system_error, event_name)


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


_live_targets: "weakref.WeakSet[Target]" = weakref.WeakSet()


def _close_all() -> None:
    # At the program's end, before module teardown could keep a target's close from running.
    for target in list(_live_targets):
        target.close()


def _close_forked() -> None:
    # In a forked child, whose copies of the events would keep them alive after the parent
    # dies: the library closes those copies and removes no name.
    for target in list(_live_targets):
        target._leave_to_parent()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_close_forked)
atexit.register(_close_all)


class Target:
    """The kill event and the interrupt event of an instance text (None: the bare names).

    Created at once; a name that is held raises NameTakenError. By default only this user
    may set the events (and SYSTEM on Windows, root on POSIX); ``posix_mode`` (for example
    0o620 for the group; write bits only beyond the owner) or ``windows_sddl`` (the events'
    whole security descriptor) grant more; ``scope=dedive.GLOBAL`` names them in Windows'
    global namespace, for a service. A context manager: the events go at its end.
    """

    _handle: Optional[int] = None
    _forked = False

    def __init__(self, instance_text: Optional[str] = None, *, posix_mode: int = 0,
                 windows_sddl: Optional[str] = None, scope: Scope = SESSION):
        text = _text(instance_text, "instance_text")
        scope = _scope(scope)
        sddl = _text(windows_sddl, "windows_sddl")
        if isinstance(posix_mode, bool) or not isinstance(posix_mode, int):
            raise TypeError("posix_mode must be an int")
        if not 0 <= posix_mode <= 0o777:
            raise ValueError("posix_mode must be a file mode, 0 to 0o777")
        options = _c.Options(sddl, posix_mode)
        handle = _c.ctypes.c_void_p()
        system_error = _c.ctypes.c_long()
        _raise(_c.library.dedive_target_create_in(text, scope, _c.ctypes.byref(options),
                                                  _c.ctypes.byref(handle),
                                                  _c.ctypes.byref(system_error)),
               system_error.value, " or ".join(_event_names(instance_text)))
        self._handle = handle.value
        self._text = text
        self._scope = scope
        self._lock = threading.Lock()
        self.instance_text = instance_text
        _live_targets.add(self)

    def __repr__(self) -> str:
        state = "forked" if self._forked else "closed" if self.closed else "open"
        return f"<dedive.Target {self.instance_text!r} {state}>"

    def __enter__(self) -> "Target":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        if self._handle is not None:
            warnings.warn(f"unclosed {self!r}", ResourceWarning, source=self)
            self.close()

    def __reduce_ex__(self, protocol: object) -> object:
        # A copy would share the handle and free it twice; another process cannot use it.
        raise TypeError(f"cannot pickle or copy {type(self).__qualname__!r} object")

    @property
    def closed(self) -> bool:
        """True once the target is closed."""
        return self._handle is None and not self._forked

    def close(self) -> None:
        """Removes the events. Closing again does nothing."""
        self._forked = False
        with self._lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            _c.library.dedive_target_close(handle)

    def _leave_to_parent(self) -> None:
        # The lock may have been held by another thread of the parent at the fork.
        self._lock = threading.Lock()
        handle, self._handle = self._handle, None
        if handle is not None:
            self._forked = True
            _c.library.dedive_target_close(handle)

    def _checked(self) -> int:
        if self._forked:
            raise ForkedError(_c.FORKED)
        if self._handle is None:
            raise ValueError("operation on a closed target")
        return self._handle

    def _take(self, taken: "_c.ctypes.c_int") -> None:
        # The library writes what it took into taken the moment it returns, so that whatever
        # interrupts the caller from then on can put it back.
        with self._lock:
            handle = self._checked()
            error = _c.library.dedive_target_take(handle, _c.ctypes.byref(taken))
            system_error = _c.library.dedive_target_system_error(handle)
        _raise(error, system_error)

    def _put_back(self, taken: "_c.ctypes.c_int") -> None:
        # A request taken, but interrupted (KeyboardInterrupt, say) before its caller had it:
        # set again, as its sender did, so that the next take reports it.
        request, taken.value = taken.value, 0
        if request:
            _c.library.dedive_send_in(request, self._text, self._scope, None)

    def take(self) -> Optional[Request]:
        """The pending request, taken without waiting, or None."""
        taken = _c.ctypes.c_int()
        try:
            self._take(taken)
            return Request(taken.value) if taken.value else None
        except BaseException:
            self._put_back(taken)
            raise

    def wait(self, timeout: Optional[float] = None) -> Optional[Request]:
        """Waits up to timeout seconds (None: without end; 0: not at all) for a request
        and takes it; None when the time ran out. A signal's Python handler runs during the
        wait, and what it raises (KeyboardInterrupt for Ctrl-C) ends the wait with nothing
        taken: a request it took meanwhile stays pending for the next wait."""
        deadline = _deadline(timeout)
        taken = _c.ctypes.c_int()
        try:
            while True:
                self._take(taken)
                if taken.value:
                    return Request(taken.value)
                ms = _slice_ms(deadline)
                if ms == 0:
                    return None
                self._wait_ready(ms)
        except BaseException:
            self._put_back(taken)
            raise

    def _wait_ready(self, ms: Optional[int]) -> None:
        if _c.WINDOWS:
            handles = (_c.wintypes.HANDLE * 2)(*self.waitables())
            if _c.kernel32.WaitForMultipleObjects(2, handles, False, ms) == 0xFFFFFFFF:
                raise _c.ctypes.WinError(_c.ctypes.get_last_error())
            return
        poller = select.poll()
        for fd in self.waitables():
            poller.register(fd, select.POLLIN)
        poller.poll(ms)

    def waitable(self, request: Request) -> int:
        """What an event loop waits on for that request: a file descriptor on POSIX,
        readable while a request is pending, or a HANDLE on Windows, set while one is. A
        ready waitable means that a request is pending, not which: call take() and act on
        what it returns. Owned by the target: do not close it."""
        handle = self._checked()
        return int(_c.library.dedive_target_waitable(handle, Request(request)) or 0)

    def waitables(self) -> "tuple[int, int]":
        """The kill event's waitable and the interrupt event's."""
        return self.waitable(KILL), self.waitable(INTERRUPT)

    def event_name(self, request: Request) -> str:
        """The name of the kill event or of the interrupt event, for messages."""
        name = _c.library.dedive_target_event_name(self._checked(), Request(request))
        return name.decode("utf-8")

    async def next_request(self) -> Request:
        """Waits in the running asyncio loop for the next request and takes it: on POSIX
        through the loop's readers, on Windows in a thread of the loop's executor, without
        busy waiting. Cancelling it takes nothing."""
        loop = asyncio.get_running_loop()
        while True:
            request = self.take()
            if request is not None:
                return request
            if _c.WINDOWS:
                await self._ready_in_thread(loop)
            else:
                await self._ready_by_readers(loop)

    def __aiter__(self) -> AsyncIterator[Request]:
        return self._requests()

    async def _requests(self) -> AsyncIterator[Request]:
        while True:
            yield await self.next_request()

    async def _ready_by_readers(self, loop: asyncio.AbstractEventLoop) -> None:
        ready = loop.create_future()

        def wake() -> None:
            if not ready.done():
                ready.set_result(None)

        fds = self.waitables()
        for fd in fds:
            loop.add_reader(fd, wake)
        try:
            await ready
        finally:
            for fd in fds:
                loop.remove_reader(fd)

    async def _ready_in_thread(self, loop: asyncio.AbstractEventLoop) -> None:
        # The thread waits on the two events and on one of its own, which a cancel sets;
        # the thread closes that event, under a lock, once its wait is over.
        kernel32 = _c.kernel32
        cancel = kernel32.CreateEventW(None, True, False, None)
        if not cancel:
            raise _c.ctypes.WinError(_c.ctypes.get_last_error())
        lock = threading.Lock()
        done = False
        handles = (_c.wintypes.HANDLE * 3)(*self.waitables(), cancel)

        def wait() -> None:
            nonlocal done
            try:
                kernel32.WaitForMultipleObjects(3, handles, False, _c.INFINITE)
            finally:
                with lock:
                    done = True
                    kernel32.CloseHandle(cancel)

        try:
            await loop.run_in_executor(None, wait)
        except BaseException:
            with lock:
                if not done:
                    kernel32.SetEvent(cancel)
            raise


def send(request: Union[Request, int], instance_text: Optional[str] = None, *,
         scope: Scope = SESSION) -> None:
    """Sets the kill or the interrupt event of the instance text (None: the bare names),
    as ``dedive 9|8 [TEXT]`` does, without starting a process. Returns once it is set;
    raises NoTargetError (no live target of that text), AccessDeniedError (no right to
    set it), NotAnEventError (something else under its name), NotSetError (opened, not
    set) or Error, each with the system's error. ``scope`` names the namespace, as for a
    Target."""
    if isinstance(request, bool) or request not in (KILL, INTERRUPT):
        raise ValueError(f"request must be dedive.KILL or dedive.INTERRUPT, not {request!r}")
    text = _text(instance_text, "instance_text")
    system_error = _c.ctypes.c_long()
    _raise(_c.library.dedive_send_in(int(request), text, _scope(scope),
                                     _c.ctypes.byref(system_error)),
           system_error.value, _event_names(instance_text)[0 if request == KILL else 1])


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


# The asyncio forms look without waiting, then sleep this long in the event loop.
_END_LOOK_EVERY = 0.005


async def _wait_for_end_async(text: Optional[bytes], scope: int, deadline: Optional[float],
                              event_name: str) -> None:
    with _EndWatch(text, scope, event_name) as watch:
        while not watch.wait(0):
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                watch.timed_out()
            await asyncio.sleep(_END_LOOK_EVERY if left is None else min(left, _END_LOOK_EVERY))


async def wait_for_end_async(instance_text: Optional[str] = None,
                             timeout: Optional[float] = None, *,
                             scope: Scope = SESSION) -> None:
    """wait_for_end in asyncio: the event loop goes on meanwhile (it looks every 5 ms), and
    a cancelled wait ends at once."""
    text = _text(instance_text, "instance_text")
    await _wait_for_end_async(text, _scope(scope), _deadline(timeout),
                              _event_names(instance_text)[0])


async def stop_async(instance_text: Optional[str] = None, timeout: Optional[float] = None, *,
                     scope: Scope = SESSION) -> None:
    """stop in asyncio: the kill sent at once, the end awaited as wait_for_end_async does."""
    deadline = _deadline(timeout)
    send(KILL, instance_text, scope=scope)
    await _wait_for_end_async(_text(instance_text, "instance_text"), _scope(scope), deadline,
                              _event_names(instance_text)[0])
