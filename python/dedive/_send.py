"""Sending a request, as the dedive command does."""

from typing import Optional, Union

from . import _library as _c
from ._common import INTERRUPT, KILL, SESSION, Request, Scope, _event_names, _scope, _text
from ._errors import _raise


def send(request: Union[Request, int], instance_text: Optional[str] = None, *,
         scope: Scope = SESSION, owner: Optional[str] = None) -> None:
    """Sets the kill or the interrupt event of the instance text (None: the bare names),
    as ``dedive 9|8 [TEXT]`` does, without starting a process. Returns once it is set;
    raises NoTargetError (no live target of that text; a text with a slash or a backslash
    has none), AccessDeniedError (no right to set it), NotAnEventError (something else
    under its name), NotSetError (opened, not set) or Error, each with the system's error.
    ``scope`` names the namespace, as for a Target. ``owner`` names the user whom the target
    runs as (on POSIX a user name or a decimal uid, on Windows an account name, ``DOMAIN\\user``
    or ``user``, or a SID string): an event of anyone else raises OtherOwnerError, unset,
    and an owner that names no user raises ValueError."""
    if isinstance(request, bool) or request not in (KILL, INTERRUPT):
        raise ValueError(f"request must be dedive.KILL or dedive.INTERRUPT, not {request!r}")
    text = _text(instance_text, "instance_text")
    owner_name = _text(owner, "owner")
    system_error = _c.ctypes.c_long()
    _raise(_c.library.dedive_send_owned(int(request), text, _scope(scope), owner_name,
                                        _c.ctypes.byref(system_error)),
           system_error.value, _event_names(instance_text)[0 if request == KILL else 1], owner)

