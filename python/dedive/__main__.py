"""python3 -m dedive [-]8|[-]9 [TEXT]
python3 -m dedive stop|wait-for-end [--timeout SECONDS] [--global] [--owner NAME] [TEXT]

9 and 8 set the kill or the interrupt event of the instance text TEXT (none: the bare
names), as the dedive command does, with its statuses and lines: 0 and nothing once set; 1
and "Usage: dedive [-]8|[-]9 [pid]" on standard output for an unusable command line; 2 and
"OpenEvent() failed!" (no target, no right, not an event) or "SetEvent() failed!" (opened,
not set) on standard error.

stop sends the kill request to the target of TEXT and waits for its end; wait-for-end only
waits; --owner NAME refuses an event of any other user than NAME (the target's must be its).
The exit status is 0 once the target has ended, 2 when it has not (still there at the
deadline, no target to stop, no right: the reason on standard error), and 1 for an unusable
command line, as the dedive command's are.
"""

import argparse
import ctypes
import os
import sys
from typing import List, NoReturn, Optional

import dedive
from dedive import _library

# The dedive command's own texts (command/messages.h), byte for byte.
_USAGE_LINE = "Usage: dedive [-]8|[-]9 [pid]"
_OPEN_FAILED_LINE = "OpenEvent() failed!"
_SET_FAILED_LINE = "SetEvent() failed!"
_LONGEST_EVENT_NAME = 1023
_BASES = {9: b"VQ_KILL_EVENT", 8: b"VQ_INTERRUPT_EVENT"}


def _signal_number(argument: str) -> Optional[int]:
    """The signal argument read as the command reads it: at most one hyphen, then as C's
    atol, within the signed 32-bit range."""
    text = argument[1:] if argument.startswith("-") else argument
    text = text.lstrip(" \t\n\v\f\r")
    negative = text.startswith("-")
    if text[:1] in ("+", "-"):
        text = text[1:]
    limit = 2**31 if negative else 2**31 - 1
    magnitude = 0
    for character in text:
        if not "0" <= character <= "9":
            break
        magnitude = magnitude * 10 + ord(character) - ord("0")
        if magnitude > limit:
            return None
    return -magnitude if negative else magnitude


def _send(argv: List[str]) -> int:
    number = _signal_number(argv[0]) if 1 <= len(argv) <= 2 else None
    if number not in _BASES:
        print(_USAGE_LINE, flush=True)
        return 1
    # The text's bytes as they arrived: on POSIX os.fsencode gives back what was typed, also
    # when it is not UTF-8, as the command sends it.
    text = os.fsencode(argv[1]) if len(argv) == 2 else None
    name_length = len(_BASES[number]) + (0 if text is None else 1 + len(text))
    if name_length > _LONGEST_EVENT_NAME or (text is not None and b"\0" in text):
        print(_USAGE_LINE, flush=True)
        return 1
    request = dedive.KILL if number == 9 else dedive.INTERRUPT
    error = _library.library.dedive_send_in(int(request), text, _library.SCOPE_SESSION,
                                            ctypes.byref(ctypes.c_long()))
    if error == _library.OK:
        return 0
    if error == _library.INVALID_ARGUMENT:  # a Windows text that is not exact UTF-16
        print(_USAGE_LINE, flush=True)
        return 1
    print(_SET_FAILED_LINE if error == _library.NOT_SET else _OPEN_FAILED_LINE,
          file=sys.stderr, flush=True)
    return 2


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: {message}\n")


def _is_send(argv: List[str]) -> bool:
    """Whether the command line is the dedive command's: its first word is no action and
    none of the options, which all begin with "--" and a letter (or are -h)."""
    if not argv or argv[0] in ("stop", "wait-for-end", "-h"):
        return False
    return not (argv[0].startswith("--") and argv[0][2:3].isalpha())


def main(argv: Optional[List[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if _is_send(argv):
        return _send(argv)
    parser = _Parser(prog="python3 -m dedive",
                     usage="%(prog)s [-]8|[-]9 [TEXT]\n"
                           "       %(prog)s stop|wait-for-end [--timeout SECONDS] [--global]"
                           " [--owner NAME] [TEXT]",
                     description="Send a request to a target of dedive, as the dedive command "
                                 "does; or stop a target, or wait for its end.")
    parser.add_argument("action", choices=["stop", "wait-for-end"])
    parser.add_argument("instance_text", nargs="?", metavar="TEXT",
                        help="the instance text (none: the bare names)")
    parser.add_argument("--timeout", type=float, metavar="SECONDS",
                        help="how long to wait (default: without end)")
    parser.add_argument("--global", dest="scope", action="store_const", const=dedive.GLOBAL,
                        default=dedive.SESSION, help="the events of Windows' global namespace")
    parser.add_argument("--owner", metavar="NAME",
                        help="the user whom the target runs as: another's event is refused")
    arguments = parser.parse_intermixed_args(argv)
    if arguments.timeout is not None and not arguments.timeout >= 0:
        parser.error("--timeout must be a number of seconds, 0 or more")
    act = dedive.stop if arguments.action == "stop" else dedive.wait_for_end
    try:
        act(arguments.instance_text, arguments.timeout, scope=arguments.scope,
            owner=arguments.owner)
    except dedive.TimedOutError:
        print(f"{parser.prog}: still there after {arguments.timeout:g} s", file=sys.stderr)
        return 2
    except (dedive.Error, ValueError) as error:
        print(f"{parser.prog}: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
