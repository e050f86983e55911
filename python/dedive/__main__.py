"""python3 -m dedive stop|wait-for-end [--timeout SECONDS] [--global] [--owner NAME] [TEXT]

stop sends the kill request to the target of the instance text TEXT (none: the bare names)
and waits for its end; wait-for-end only waits; --owner NAME refuses an event of any other
user than NAME (the target's must be its). The exit status is 0 once the target has
ended, 2 when it has not (still there at the deadline, no target to stop, no right: the
reason on standard error), and 1 for an unusable command line, as the dedive command's are.
"""

import argparse
import sys
from typing import List, NoReturn, Optional

import dedive


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: {message}\n")


def main(argv: Optional[List[str]] = None) -> int:
    parser = _Parser(prog="python3 -m dedive",
                     description="Stop a target of dedive, or wait for its end.")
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
