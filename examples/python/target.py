"""A Python program that becomes a dedive target: it reports each interrupt, and ends on a
kill request, or on Ctrl-C or SIGTERM, closing its target on the way out.

    python3 target.py INSTANCE

It waits in a selector on the events' descriptors and on a wake-up descriptor that Python
writes to when a signal arrives, so that a signal is never missed between two waits.
"""

import selectors
import signal
import socket
import sys

import dedive_target


class Stopped(Exception):
    """SIGTERM or SIGINT arrived."""


def stop(signal_number, frame):
    raise Stopped(signal_number)


def main():
    wake_reader, wake_writer = socket.socketpair()
    wake_reader.setblocking(False)
    wake_writer.setblocking(False)
    signal.set_wakeup_fd(wake_writer.fileno())
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        with dedive_target.Target(sys.argv[1] if len(sys.argv) > 1 else None) as target, \
                selectors.DefaultSelector() as selector:
            for request in (dedive_target.KILL, dedive_target.INTERRUPT):
                selector.register(target.fileno(request), selectors.EVENT_READ)
            selector.register(wake_reader, selectors.EVENT_READ)
            print("ready:", target.event_name(dedive_target.KILL), flush=True)
            while True:
                selector.select()
                # A ready descriptor means a request is pending: take it, kill first.
                request = target.take()
                if request == dedive_target.KILL:
                    print("kill", flush=True)
                    return 0
                if request == dedive_target.INTERRUPT:
                    print("interrupt", flush=True)
    except Stopped:
        # The with statement has closed the target, whichever step the signal came at.
        print("stopped", flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
