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

A caller that knows whom its target runs as names that user, ``owner="svc"`` on send, stop,
wait_for_end and their asyncio forms: an event that another user made under the target's
name, while no target of it lives, then raises OtherOwnerError and is never set.

Each request is reported once, however often it was sent before it was taken, and kill
comes first when both are pending. The events go with the target: when it is closed, when
the program ends, and in a child made by os.fork, where the package closes the child's
copies at once, so that the events end with the parent and the child never removes them
(there the target raises ForkedError).

A Target may be shared by threads and tasks: waits and takes from several at once are all
served, each request reported once, to one of them; close() waits for a take under way and
ends every wait under way (wait() and next_request() raise ValueError, an ``async for``
ends). It cannot be copied or pickled: it owns the events of one process. A request prints as
its name, ``print(dedive.KILL)`` as ``KILL``, and compares equal to its number (9, or 8 for
INTERRUPT).
"""

from ._asyncio import stop_async, wait_for_end_async
from ._common import GLOBAL, INTERRUPT, KILL, SESSION, Request, Scope
from ._end import stop, wait_for_end
from ._errors import AccessDeniedError, Error, ForkedError, NameTakenError, NoPrivilegeError, \
    NoTargetError, NotAnEventError, NotSetError, OtherOwnerError, TimedOutError
from ._send import send
from ._target import Target

__version__ = "0.5.0"

__all__ = [
    "Request", "KILL", "INTERRUPT", "Scope", "SESSION", "GLOBAL", "Target", "send",
    "wait_for_end", "stop", "wait_for_end_async", "stop_async",
    "Error", "NameTakenError", "NoTargetError", "AccessDeniedError", "NotAnEventError",
    "NotSetError", "ForkedError", "TimedOutError", "NoPrivilegeError", "OtherOwnerError",
]

# Each public name is dedive's wherever it is written: so tracebacks, reprs and pickles name
# dedive.NoTargetError, and help(dedive) reads as one reference.
for _name in __all__:
    _value = globals()[_name]
    if isinstance(_value, type) or callable(_value):
        _value.__module__ = __name__
del _name, _value
