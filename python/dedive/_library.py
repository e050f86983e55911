"""libdedive through ctypes: the C library that this package carries beside this module,
or the one that DEDIVE_LIBRARY names (for development)."""

import ctypes
import os
import sys

WINDOWS = sys.platform == "win32"
_FILE = "libdedive.dll" if WINDOWS else "libdedive.so.0"

# dedive_error's numbers.
OK = 0
INVALID_ARGUMENT = 1
NAME_TOO_LONG = 2
NAME_TAKEN = 3
OUT_OF_MEMORY = 4
INTERRUPTED = 5
SYSTEM = 6
FORKED = 7
NO_TARGET = 8
ACCESS_DENIED = 9
NOT_AN_EVENT = 10
NOT_SET = 11
TIMED_OUT = 12
NO_PRIVILEGE = 13
OTHER_OWNER = 14

SCOPE_SESSION = 0
SCOPE_GLOBAL = 1


class Options(ctypes.Structure):
    """dedive_target_options."""

    _fields_ = [("windows_sddl", ctypes.c_char_p), ("posix_mode", ctypes.c_uint)]


def _load():
    path = os.environ.get("DEDIVE_LIBRARY") or os.path.join(os.path.dirname(__file__), _FILE)
    library = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    error = ctypes.c_int
    request = ctypes.c_int
    long_p = ctypes.POINTER(ctypes.c_long)
    prototypes = {
        "dedive_target_create_in": (error, [ctypes.c_char_p, ctypes.c_int,
                                            ctypes.POINTER(Options), ctypes.POINTER(handle),
                                            long_p]),
        "dedive_target_take": (error, [handle, ctypes.POINTER(request)]),
        # A file descriptor on POSIX, a HANDLE on Windows.
        "dedive_target_waitable": (handle if WINDOWS else ctypes.c_int, [handle, request]),
        "dedive_target_event_name": (ctypes.c_char_p, [handle, request]),
        "dedive_target_system_error": (ctypes.c_long, [handle]),
        "dedive_target_close": (None, [handle]),
        "dedive_send": (error, [request, ctypes.c_char_p, long_p]),
        "dedive_send_in": (error, [request, ctypes.c_char_p, ctypes.c_int, long_p]),
        "dedive_send_owned": (error, [request, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                      long_p]),
        "dedive_wait_for_end_owned": (error, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                              ctypes.c_long, long_p]),
        "dedive_stop_owned": (error, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                      ctypes.c_long, long_p]),
        "dedive_end_watch_open": (error, [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(handle),
                                          long_p]),
        "dedive_end_watch_wait": (error, [handle, ctypes.c_long, long_p]),
        "dedive_end_watch_close": (None, [handle]),
        "dedive_error_text": (ctypes.c_char_p, [error]),
    }
    for name, (result, arguments) in prototypes.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


library = _load()

if WINDOWS:
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.WaitForMultipleObjects.restype = wintypes.DWORD
    kernel32.WaitForMultipleObjects.argtypes = [wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE),
                                                wintypes.BOOL, wintypes.DWORD]
    kernel32.CreateEventW.restype = wintypes.HANDLE
    kernel32.CreateEventW.argtypes = [ctypes.c_void_p, wintypes.BOOL, wintypes.BOOL,
                                      wintypes.LPCWSTR]
    kernel32.SetEvent.restype = wintypes.BOOL
    kernel32.SetEvent.argtypes = [wintypes.HANDLE]
    kernel32.CloseHandle.restype = wintypes.BOOL
    kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    WAIT_OBJECT_0 = 0
    WAIT_TIMEOUT = 0x102
    INFINITE = 0xFFFFFFFF
