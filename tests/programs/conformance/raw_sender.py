"""A POSIX sender written from doc/protocol.md alone, without libdedive, with the command's
interface: raw_sender.py [FAULT] 9|8 [TEXT], exit 0 when set, 2 when not. With a fault
named, it breaks the protocol in that one way, so that the kit is shown to find it:

    follows-links   opens through a link, as a plain open does
    creates         makes the event when there is none
    slashes         sends to a text with "/" or "\\" as to any other
"""

import os
import stat
import sys

FOLDER = b"/dev/shm/" if sys.platform.startswith("linux") else b"/tmp/"
BASES = {"9": b"VQ_KILL_EVENT", "8": b"VQ_INTERRUPT_EVENT"}


def main(arguments):
    fault = arguments.pop(0) if arguments and arguments[0] in ("follows-links", "creates",
                                                                 "slashes") else ""
    if not 1 <= len(arguments) <= 2 or arguments[0] not in BASES:
        print("Usage: raw_sender.py [FAULT] 9|8 [TEXT]")
        return 1
    name = BASES[arguments[0]]
    if len(arguments) == 2:
        text = os.fsencode(arguments[1])
        if fault != "slashes" and (b"/" in text or b"\\" in text):
            return 2  # no target can have it
        name += b"_" + text
    path = FOLDER + b"event." + name
    flags = os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
    if fault == "creates":
        flags |= os.O_CREAT
    if fault != "follows-links":
        flags |= os.O_NOFOLLOW
        try:
            if not stat.S_ISFIFO(os.lstat(path).st_mode):
                return 2  # not an event
        except FileNotFoundError:
            if fault != "creates":
                return 2  # no target
        except OSError:
            return 2
    try:
        fd = os.open(path, flags, 0o600)
    except OSError:
        return 2  # ENXIO: nobody reads it; EACCES: no right; ELOOP: a link
    try:
        if fault == "" and not stat.S_ISFIFO(os.fstat(fd).st_mode):
            return 2
        try:
            os.write(fd, b"x")  # Python starts with SIGPIPE ignored
        except BlockingIOError:
            pass  # full of pending sets: set
        except OSError:
            return 2  # EPIPE: the reader went away
        return 0
    finally:
        os.close(fd)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
