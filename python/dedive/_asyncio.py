"""The asyncio side: a target's readiness in the running loop, and the waits for an end."""

import asyncio
import threading
import time
from typing import TYPE_CHECKING, Optional

from . import _library as _c
from ._common import KILL, SESSION, Scope, _deadline, _event_names, _scope, _text
from ._end import _EndWatch
from ._send import send

if TYPE_CHECKING:
    from ._target import Target


async def ready(target: "Target", loop: asyncio.AbstractEventLoop) -> None:
    """Returns once the target's waitables may show a request."""
    if _c.WINDOWS:
        await _ready_in_thread(target, loop)
    else:
        await _ready_by_readers(target, loop)


async def _ready_by_readers(target: "Target", loop: asyncio.AbstractEventLoop) -> None:
    ready = loop.create_future()

    def wake() -> None:
        if not ready.done():
            ready.set_result(None)

    fds = target.waitables()
    for fd in fds:
        loop.add_reader(fd, wake)
    try:
        await ready
    finally:
        for fd in fds:
            loop.remove_reader(fd)

async def _ready_in_thread(target: "Target", loop: asyncio.AbstractEventLoop) -> None:
    # The thread waits on the two events and on one of its own, which a cancel sets;
    # the thread closes that event, under a lock, once its wait is over.
    kernel32 = _c.kernel32
    cancel = kernel32.CreateEventW(None, True, False, None)
    if not cancel:
        raise _c.ctypes.WinError(_c.ctypes.get_last_error())
    lock = threading.Lock()
    done = False
    handles = (_c.wintypes.HANDLE * 3)(*target.waitables(), cancel)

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
