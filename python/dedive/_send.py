"""Sending a request, as the dedive command does."""

from typing import Optional, Union

from . import _library as _c
from ._common import INTERRUPT, KILL, SESSION, Request, Scope, _event_names, _scope, _text
from ._errors import _raise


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

