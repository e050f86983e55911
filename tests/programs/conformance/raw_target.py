"""A POSIX target written from doc/protocol.md alone, without libdedive, as dedive-conformance
speaks to one. With a fault named, it breaks the protocol in that one way, so that the kit
is shown to find it:

    raw_target.py [FAULT]

    world-writable    grants anyone the right to set
    interrupt-first   reports an interrupt before a kill when both are set
    leaves-events     removes nothing when it ends
    opens-in-place    takes a dead target's FIFO over as it stands, instead of its own
    keeps-offered     takes requests in a thread of their own, and offers the one it took
                      until it is received, a kill arriving meanwhile or not
    unflushed         leaves its lines in its output's buffer
"""

import atexit
import errno
import os
import queue
import select
import signal
import stat
import sys
import threading

FOLDER = b"/dev/shm/" if sys.platform.startswith("linux") else b"/tmp/"
FLAGS = os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC


class Taken(Exception):
    pass


def take_lock(path):
    for _ in range(8):
        try:
            fd = os.open(path, os.O_RDONLY | os.O_CREAT | FLAGS, 0o600)
        except PermissionError:
            named = os.lstat(path)
            if (stat.S_ISREG(named.st_mode) and named.st_uid == os.geteuid()
                    and not named.st_mode & 0o400):
                os.chmod(path, 0o600)
                continue
            raise Taken()
        except OSError as error:
            if error.errno in (errno.ELOOP, errno.EISDIR, errno.ENXIO, errno.EOPNOTSUPP):
                raise Taken()
            raise
        opened = os.fstat(fd)
        if not stat.S_ISREG(opened.st_mode) or opened.st_uid != os.geteuid():
            os.close(fd)
            raise Taken()
        if stat.S_IMODE(opened.st_mode) != 0o600:
            os.fchmod(fd, 0o600)
        try:
            import fcntl
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise Taken()
        try:
            named = os.lstat(path)
        except FileNotFoundError:
            named = None
        if named is not None and (named.st_dev, named.st_ino) == (opened.st_dev, opened.st_ino):
            return fd, opened
        os.close(fd)  # a closing target removed it since the open
    raise Taken()


def make_fifo(path, mode, fault):
    for _ in range(8):
        try:
            os.mkfifo(path, 0o600)
            break
        except FileExistsError:
            pass
        try:
            named = os.lstat(path)
        except FileNotFoundError:
            continue
        if not stat.S_ISFIFO(named.st_mode) or named.st_uid != os.geteuid():
            raise Taken()
        try:
            os.close(os.open(path, os.O_WRONLY | FLAGS))
            raise Taken()  # someone reads it
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
        if fault == "opens-in-place":
            break
        os.unlink(path)  # a dead target's: nobody reads it
    else:
        raise Taken()
    os.chmod(path, mode)
    fd = os.open(path, os.O_RDWR | FLAGS)
    opened = os.fstat(fd)
    if not stat.S_ISFIFO(opened.st_mode) or opened.st_uid != os.geteuid():
        os.close(fd)
        raise Taken()
    return fd, opened


def drain(fd):
    pending = False
    while True:
        try:
            if not os.read(fd, 512):
                return pending
            pending = True
        except BlockingIOError:
            return pending


def main():
    fault = sys.argv[1] if len(sys.argv) > 1 else ""
    # A pipe's output is buffered until it is flushed: each line is flushed as it is said.
    say = lambda line: print(line, flush=True)
    if fault == "unflushed":
        buffered = open(1, "w", buffering=8192, closefd=False)  # whatever PYTHONUNBUFFERED says
        atexit.register(buffered.flush)
        say = lambda line: buffered.write(line + "\n")
    text = os.environb.get(b"DEDIVE_INSTANCE")  # none: the bare names
    if text is not None and (b"/" in text or b"\\" in text):
        return 2
    suffix = b"" if text is None else b"_" + text
    names = [b"VQ_KILL_EVENT" + suffix, b"VQ_INTERRUPT_EVENT" + suffix]
    paths = [FOLDER + b"event." + name for name in names]
    lock_path = FOLDER + b"event-lock." + names[0]
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(1))
    made = []  # (path, fd, stat) of what is this target's
    try:
        made.append((lock_path,) + take_lock(lock_path))
        mode = 0o622 if fault == "world-writable" else 0o600
        for path in paths:
            made.append((path,) + make_fifo(path, mode, fault))
        say("ready")
        kill, interrupt = made[1][1], made[2][1]
        order = [(interrupt, "interrupt"), (kill, "kill")] if fault == "interrupt-first" else \
            [(kill, "kill"), (interrupt, "interrupt")]
        poller = select.poll()
        for fd, _ in order:
            poller.register(fd, select.POLLIN)

        def take():
            while True:
                poller.poll()
                for fd, request in order:
                    if drain(fd):
                        return request

        next_request = take
        if fault == "keeps-offered":
            offered = queue.Queue(maxsize=1)

            def deliver():
                while True:
                    offered.put(take())

            threading.Thread(target=deliver, daemon=True).start()
            next_request = offered.get
        while True:
            request = next_request()
            say(request)
            if request == "kill":
                return 0
    except Taken:
        say("taken")
        return 3
    finally:
        if fault != "leaves-events":
            for path, fd, opened in reversed(made):
                try:
                    named = os.lstat(path)
                    if (named.st_dev, named.st_ino) == (opened.st_dev, opened.st_ino):
                        os.unlink(path)
                except FileNotFoundError:
                    pass
        for _, fd, _ in made:
            os.close(fd)


if __name__ == "__main__":
    sys.exit(main())
