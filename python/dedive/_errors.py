"""The exceptions, one for each of libdedive's errors that a caller may handle."""

from typing import Optional

from . import _library as _c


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


class OtherOwnerError(Error):
    """The event (on POSIX its FIFO) is not of the owner that the sender named: another user
    made it under the target's name. Nothing was set. No system call failed: no errno."""

    def __init__(self, error: int, system_error: int = 0, event_name: Optional[str] = None):
        super().__init__(error, 0, event_name)


_ERRORS = {
    _c.NAME_TAKEN: NameTakenError,
    _c.NO_TARGET: NoTargetError,
    _c.ACCESS_DENIED: AccessDeniedError,
    _c.NOT_AN_EVENT: NotAnEventError,
    _c.NOT_SET: NotSetError,
    _c.FORKED: ForkedError,
    _c.TIMED_OUT: TimedOutError,
    _c.NO_PRIVILEGE: NoPrivilegeError,
    _c.OTHER_OWNER: OtherOwnerError,
}


def _raise(error: int, system_error: int = 0, event_name: Optional[str] = None,
           owner: Optional[str] = None) -> None:
    if error == _c.OK:
        return
    text = _c.library.dedive_error_text(error).decode()
    if error == _c.INVALID_ARGUMENT and owner is not None:
        # Every other argument has been checked before the call.
        raise ValueError(f"the owner names no user: {owner!r}")
    if error in (_c.INVALID_ARGUMENT, _c.NAME_TOO_LONG):
        raise ValueError(text)
    if error == _c.OUT_OF_MEMORY:
        raise MemoryError(text)
    raise _ERRORS.get(error, Error)(error, system_error, event_name)

