"""A Python program that becomes a dedive target: it reports each interrupt and ends on a
kill request, or on Ctrl-C.

    python3 target.py INSTANCE
"""

import sys

import dedive_target

with dedive_target.Target(sys.argv[1] if len(sys.argv) > 1 else None) as target:
    print("ready:", target.event_name(dedive_target.KILL), flush=True)
    while (request := target.wait()) != dedive_target.KILL:
        if request == dedive_target.INTERRUPT:
            print("interrupt", flush=True)
    print("kill", flush=True)
