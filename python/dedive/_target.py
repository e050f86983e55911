"""The target: its events, its waits and takes, in threads and in a child made by fork."""

import asyncio
import atexit
import os
import select
import threading
import warnings
import weakref
from typing import AsyncIterator, Optional

from . import _asyncio
from . import _library as _c
from ._common import INTERRUPT, KILL, SESSION, Request, Scope, _deadline, _event_names, \
    _scope, _slice_ms, _text
from ._errors import ForkedError, _raise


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
            await _asyncio.ready(self, loop)

    def __aiter__(self) -> AsyncIterator[Request]:
        return self._requests()

    async def _requests(self) -> AsyncIterator[Request]:
        while True:
            yield await self.next_request()
