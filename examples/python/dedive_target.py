"""dedive's target library for Python, through ctypes.

    import dedive_target
    with dedive_target.Target("worker-1") as target:
        while True:
            request = target.wait()          # or target.fileno(...) in a selector, then take()
            if request == dedive_target.KILL:
                break
            ...                              # an interrupt: stop the current work

The library is found as DEDIVE_LIBRARY names it, or else as the system finds
libdedive.
"""

import ctypes
import ctypes.util
import os

NONE, INTERRUPT, KILL = 0, 8, 9
_OK, _INTERRUPTED = 0, 5


class TargetError(OSError):
    """A failure of the library: its text, and the system's error number where there is one."""


def _load():
    path = os.environ.get("DEDIVE_LIBRARY") or ctypes.util.find_library("dedive")
    if not path:
        raise ImportError("libdedive not found: set DEDIVE_LIBRARY")
    library = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    library.dedive_target_create.argtypes = [ctypes.c_char_p, ctypes.c_void_p,
                                             ctypes.POINTER(handle), ctypes.POINTER(ctypes.c_long)]
    library.dedive_target_wait.argtypes = [handle, ctypes.c_long, ctypes.POINTER(ctypes.c_int)]
    library.dedive_target_take.argtypes = [handle, ctypes.POINTER(ctypes.c_int)]
    library.dedive_target_waitable.argtypes = [handle, ctypes.c_int]
    # A file descriptor on POSIX, a HANDLE on Windows.
    library.dedive_target_waitable.restype = ctypes.c_void_p if os.name == "nt" else ctypes.c_int
    library.dedive_target_event_name.argtypes = [handle, ctypes.c_int]
    library.dedive_target_event_name.restype = ctypes.c_char_p
    library.dedive_target_system_error.argtypes = [handle]
    library.dedive_target_system_error.restype = ctypes.c_long
    library.dedive_target_close.argtypes = [handle]
    library.dedive_target_close.restype = None
    library.dedive_error_text.argtypes = [ctypes.c_int]
    library.dedive_error_text.restype = ctypes.c_char_p
    return library


_library = _load()


def _error(error, system_error):
    text = _library.dedive_error_text(error).decode()
    return TargetError(system_error, text) if system_error else TargetError(text)


class Target:
    """The kill event and the interrupt event of one instance text (None: the bare names)."""

    def __init__(self, instance_text=None):
        self._handle = ctypes.c_void_p()
        system_error = ctypes.c_long()
        text = None if instance_text is None else instance_text.encode()
        error = _library.dedive_target_create(text, None, ctypes.byref(self._handle),
                                              ctypes.byref(system_error))
        if error != _OK:
            raise _error(error, system_error.value)

    def wait(self, timeout=None):
        """The next request (KILL, INTERRUPT), or NONE after timeout seconds. A signal ends
        the wait with NONE, so that Python can run its handlers."""
        milliseconds = -1 if timeout is None else int(timeout * 1000)
        return self._call(_library.dedive_target_wait, milliseconds)

    def take(self):
        """The pending request without waiting, or NONE."""
        return self._call(_library.dedive_target_take)

    def fileno(self, request):
        """The descriptor that is readable while a request of that kind is pending."""
        return _library.dedive_target_waitable(self._handle, request)

    def event_name(self, request):
        return _library.dedive_target_event_name(self._handle, request).decode()

    def close(self):
        if self._handle:
            _library.dedive_target_close(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def _call(self, function, *arguments):
        if not self._handle:
            raise ValueError("the target is closed")
        request = ctypes.c_int(NONE)
        error = function(self._handle, *arguments, ctypes.byref(request))
        if error == _INTERRUPTED:
            return NONE
        if error != _OK:
            raise _error(error, _library.dedive_target_system_error(self._handle))
        return request.value
