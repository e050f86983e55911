"""The asyncio side: a target's readiness in the running loop, and the waits for an end."""

import asyncio
import threading
from typing import TYPE_CHECKING, Optional

from . import _library as _c
from ._common import SESSION, Scope
from ._end import _EndCall, _end_call

if TYPE_CHECKING:
    from ._target import Target


async def ready(target: "Target", loop: asyncio.AbstractEventLoop) -> None:
    """Returns once the target's waitables may show a request."""
    if _c.WINDOWS:
        await _ready_in_thread(target, loop)
    else:
        await _ready_by_readers(target, loop)


class _Readers:
    """One loop's readers of a target's waitables, shared by every task of that loop that
    waits on the target (a loop holds one reader per descriptor): each ready waitable wakes
    them all, and each then takes, or waits again."""

    def __init__(self, target: "Target", loop: asyncio.AbstractEventLoop) -> None:
        self._target = target
        self._loop = loop
        self._fds = target.waitables()
        self.futures: "set[asyncio.Future[None]]" = set()
        for fd in self._fds:
            loop.add_reader(fd, self._wake)

    def _wake(self) -> None:
        for future in self.futures:
            if not future.done():
                future.set_result(None)

    def detach(self) -> None:
        """Removes the readers, in the loop's thread, or while the loop does not run."""
        with self._target._lock:
            if self._target._readers.get(self._loop) is not self:
                return
            del self._target._readers[self._loop]
            for fd in self._fds:
                self._loop.remove_reader(fd)
            self._target._left.notify_all()
        self._wake()

    def detach_for_close(self) -> None:
        """Detaches the readers from any thread, for the target's close."""
        try:
            running: Optional[asyncio.AbstractEventLoop] = asyncio.get_running_loop()
        except RuntimeError:
            running = None
        if running is self._loop or not self._loop.is_running():
            self.detach()
            return
        try:
            self._loop.call_soon_threadsafe(self.detach)
        except RuntimeError:  # the loop was closed meanwhile
            self.detach()


async def _ready_by_readers(target: "Target", loop: asyncio.AbstractEventLoop) -> None:
    future = loop.create_future()
    with target._lock:
        target._checked()
        readers = target._readers.get(loop)
        if readers is None:
            readers = target._readers[loop] = _Readers(target, loop)
        readers.futures.add(future)
    try:
        await future
    finally:
        readers.futures.discard(future)
        if not readers.futures:
            readers.detach()


async def _ready_in_thread(target: "Target", loop: asyncio.AbstractEventLoop) -> None:
    # The thread waits on the two events, on the target's wake, and on an event of its own,
    # which a cancel sets; the thread closes that event, under a lock, once its wait is over.
    kernel32 = _c.kernel32
    cancel = kernel32.CreateEventW(None, True, False, None)
    if not cancel:
        raise _c.ctypes.WinError(_c.ctypes.get_last_error())
    lock = threading.Lock()
    done = False

    def wait() -> None:
        nonlocal done
        try:
            target._wait_ready(None, cancel)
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


async def _awaited(call: _EndCall) -> None:
    loop = asyncio.get_running_loop()
    returned = loop.create_future()

    def resolve() -> None:
        if not returned.done():
            returned.set_result(None)

    def from_its_thread() -> None:
        try:
            loop.call_soon_threadsafe(resolve)
        except RuntimeError:  # the loop was closed meanwhile: nobody awaits the call
            pass

    call.then(from_its_thread)
    await asyncio.wait({returned}, timeout=call.seconds_left())
    if not returned.done():
        call.timed_out()
    call.outcome()


async def wait_for_end_async(instance_text: Optional[str] = None,
                             timeout: Optional[float] = None, *,
                             scope: Scope = SESSION, owner: Optional[str] = None) -> None:
    """wait_for_end in asyncio: the event loop goes on meanwhile, and a cancelled wait ends
    at once (the library's call goes on in its thread until the end or the deadline)."""
    await _awaited(_end_call(False, instance_text, timeout, scope, owner))


async def stop_async(instance_text: Optional[str] = None, timeout: Optional[float] = None, *,
                     scope: Scope = SESSION, owner: Optional[str] = None) -> None:
    """stop in asyncio: the kill sent, and the end of the target that took it awaited as
    wait_for_end_async awaits an end."""
    await _awaited(_end_call(True, instance_text, timeout, scope, owner))
