"""The target: its events, its waits and takes, in threads and in a child made by fork."""

import asyncio
import atexit
import os
import select
import threading
import warnings
import weakref
from typing import TYPE_CHECKING, AsyncIterator, Optional

from . import _asyncio
from . import _library as _c
from ._common import INTERRUPT, KILL, SESSION, Request, Scope, _deadline, _event_names, \
    _scope, _slice_ms, _text
from ._errors import ForkedError, _raise

if TYPE_CHECKING:
    from ._asyncio import _Readers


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


class _Wake:
    """What tells every wait of a target that it is being closed: a pipe's read end on POSIX,
    readable once set, or a manual-reset event on Windows. Set once, never reset."""

    def __init__(self) -> None:
        if _c.WINDOWS:
            self.waitable = _c.kernel32.CreateEventW(None, True, False, None)
            if not self.waitable:
                raise _c.ctypes.WinError(_c.ctypes.get_last_error())
        else:
            self.waitable, self._write_end = os.pipe()

    def set(self) -> None:
        if _c.WINDOWS:
            _c.kernel32.SetEvent(self.waitable)
        else:
            os.write(self._write_end, b"x")

    def close(self) -> None:
        if _c.WINDOWS:
            _c.kernel32.CloseHandle(self.waitable)
        else:
            os.close(self.waitable)
            os.close(self._write_end)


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
    _wake: Optional[_Wake] = None

    def __init__(self, instance_text: Optional[str] = None, *, posix_mode: int = 0,
                 windows_sddl: Optional[str] = None, scope: Scope = SESSION):
        text = _text(instance_text, "instance_text")
        scope = _scope(scope)
        sddl = _text(windows_sddl, "windows_sddl")
        if isinstance(posix_mode, bool) or not isinstance(posix_mode, int):
            raise TypeError("posix_mode must be an int")
        if not 0 <= posix_mode <= 0o777:
            raise ValueError("posix_mode must be a file mode, 0 to 0o777")
        self._lock = threading.Lock()
        self._wake = _Wake()
        self._wait_state()
        options = _c.Options(sddl, posix_mode)
        handle = _c.ctypes.c_void_p()
        system_error = _c.ctypes.c_long()
        error = _c.library.dedive_target_create_in(text, scope, _c.ctypes.byref(options),
                                                   _c.ctypes.byref(handle),
                                                   _c.ctypes.byref(system_error))
        if error != _c.OK:
            self._wake.close()
            self._wake = None
        _raise(error, system_error.value, " or ".join(_event_names(instance_text)))
        self._handle = handle.value
        self._text = text
        self._scope = scope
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

    def _wait_state(self) -> None:
        # The waits under way: in threads (by thread, so that a close made by a signal's
        # handler within a wait of its own thread is told apart), and each asyncio loop's
        # readers. A close waits until every other one has let the waitables go, so that no
        # wait is left on a descriptor or handle that is closed, or reused by then.
        self._left = threading.Condition(self._lock)
        self._waiting: "dict[int, int]" = {}
        self._readers: "dict[asyncio.AbstractEventLoop, _Readers]" = {}
        self._unclosed: Optional[int] = None
        self._closing = False

    def close(self) -> None:
        """Removes the events, once every wait under way in other threads and tasks has
        ended: each wait() and next_request() raises ValueError, and an ``async for`` ends.
        Closing again does nothing."""
        self._forked = False
        abandoned = False
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._closing = True
                self._wake.set()  # type: ignore[union-attr]
            elif self._unclosed is not None and not any(self._waiting.values()):
                # Left to a wait of its own thread, which an exception ended before it could.
                handle, self._unclosed, abandoned = self._unclosed, None, True
            else:
                while self._closing and self._unclosed is None:  # another thread's close
                    self._left.wait()
                return
        if abandoned or self._waits_ended(handle):
            self._finish_close(handle)

    def _waits_ended(self, handle: int) -> bool:
        """True once no other thread or loop waits; False when this thread is itself in a
        wait (a signal's handler closes the target), which then finishes the close."""
        readers = list(self._readers.values())
        while True:
            for each in readers:
                each.detach_for_close()
            with self._lock:
                own = self._waiting.get(threading.get_ident(), 0)
                if sum(self._waiting.values()) <= own and not self._readers:
                    self._unclosed = handle if own else None
                    return not own
                # Woken threads leave at once; a loop that stopped before it detached its
                # readers is detached from here.
                readers = [] if self._left.wait(0.1) else list(self._readers.values())

    def _finish_close(self, handle: int) -> None:
        _c.library.dedive_target_close(handle)
        with self._lock:
            wake, self._wake = self._wake, None
            self._closing = False
            self._left.notify_all()
        if wake is not None:
            wake.close()

    def _leave_to_parent(self) -> None:
        # The lock may have been held by another thread of the parent at the fork, whose
        # waits do not go on in the child.
        self._lock = threading.Lock()
        self._wait_state()
        handle, self._handle = self._handle, None
        wake, self._wake = self._wake, None
        if wake is not None:
            wake.close()
        if handle is not None:
            self._forked = True
            _c.library.dedive_target_close(handle)

    def _left_wait(self) -> None:
        with self._lock:
            self._left.notify_all()
            handle = None
            if self._unclosed is not None and not any(self._waiting.values()):
                handle, self._unclosed = self._unclosed, None
        if handle is not None:
            self._finish_close(handle)

    def _checked(self) -> int:
        # Also once a close has begun: no new wait starts then.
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
        taken: a request it took meanwhile stays pending for the next wait. A close of the
        target (from another thread, or that handler) ends the wait with ValueError."""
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

    def _wait_ready(self, ms: Optional[int], cancel: Optional[int] = None) -> None:
        """Returns once a request may be pending, the target is being closed, cancel (a
        Windows event) is set, or ms milliseconds (None: no end) have passed."""
        ident = threading.get_ident()
        counted = False
        try:
            with self._lock:
                handle = self._checked()
                waitables = (int(_c.library.dedive_target_waitable(handle, KILL) or 0),
                             int(_c.library.dedive_target_waitable(handle, INTERRUPT) or 0),
                             int(self._wake.waitable))  # type: ignore[union-attr]
                # No call between the count and its flag, nor before the count goes down
                # again: an exception that a signal's handler raises comes only at a call
                # (or a function's start), and must find the two agreeing.
                self._waiting[ident] = self._waiting.get(ident, 0) + 1
                counted = True
            if _c.WINDOWS:
                if cancel is not None:
                    waitables += (cancel,)
                handles = (_c.wintypes.HANDLE * len(waitables))(*waitables)
                timeout = _c.INFINITE if ms is None else ms
                failed = _c.kernel32.WaitForMultipleObjects(len(waitables), handles, False,
                                                            timeout) == 0xFFFFFFFF
                if failed:
                    raise _c.ctypes.WinError(_c.ctypes.get_last_error())
                return
            poller = select.poll()
            for fd in waitables:
                poller.register(fd, select.POLLIN)
            poller.poll(ms)
        finally:
            if counted:
                self._waiting[ident] -= 1
                self._left_wait()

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
        busy waiting. Any number of tasks (and threads) may wait at once: each request goes
        to one of them. Cancelling it takes nothing; a close of the target ends it with
        ValueError, and ends an ``async for`` over the target."""
        loop = asyncio.get_running_loop()
        while True:
            request = self.take()
            if request is not None:
                return request
            await _asyncio.ready(self, loop)

    def __aiter__(self) -> AsyncIterator[Request]:
        return self._requests()

    async def _requests(self) -> AsyncIterator[Request]:
        while True:
            try:
                request = await self.next_request()
            except ValueError:
                if self.closed:
                    return
                raise
            yield request
