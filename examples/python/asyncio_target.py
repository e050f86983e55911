"""A Python program that becomes a dedive target with the dedive package, in asyncio: it
reports each interrupt, and ends on a kill request (status 0), or on Ctrl-C or SIGTERM
(status 1), closing its target on the way out.

    python3 asyncio_target.py INSTANCE
"""

import asyncio
import signal
import sys

import dedive


async def main(instance_text):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for stop_signal in (signal.SIGINT, signal.SIGTERM):
        try:
            loop.add_signal_handler(stop_signal, stop.set)
        except (NotImplementedError, AttributeError):
            pass  # Windows: Ctrl-C raises KeyboardInterrupt, which the with statement sees
    with dedive.Target(instance_text) as target:
        print("ready:", target.event_name(dedive.KILL), flush=True)
        stopping = asyncio.ensure_future(stop.wait())
        while True:
            request = asyncio.ensure_future(target.next_request())
            await asyncio.wait({request, stopping}, return_when=asyncio.FIRST_COMPLETED)
            if stopping.done():
                request.cancel()  # takes nothing
                print("stopped", flush=True)
                return 1
            if request.result() is dedive.KILL:
                print("kill", flush=True)
                return 0
            print("interrupt", flush=True)


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else None)))
