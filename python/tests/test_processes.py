"""Signals during a wait, and fork: what happens across processes."""

import os
import signal
import sys
import time

import pytest

import dedive

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals and fork")

INTERRUPTIBLE = """
import sys, dedive
with dedive.Target(sys.argv[1]) as target:
    print("ready", flush=True)
    try:
        print("took", target.wait().name, flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    print("then", target.wait(10).name, flush=True)
"""


def test_ctrl_c_during_a_wait_raises_and_takes_nothing(text, child):
    # Python's handler runs while the wait blocks; the request sent next is the one taken.
    for round_ in range(3):
        instance = f"{text}{round_}"  # still of the form the suite's cleanup knows
        target = child(INTERRUPTIBLE, instance)
        assert target.line() == "ready"
        time.sleep(0.2)  # into the wait
        target.process.send_signal(signal.SIGINT)
        assert target.line() == "interrupted"
        dedive.send(dedive.KILL, instance)
        assert target.line() == "then KILL"
        assert target.process.wait(10) == 0


FORKING = """
import os, sys, time, dedive
target = dedive.Target(sys.argv[1])
child = os.fork()
if child == 0:
    print("child", os.getpid(), target.closed, flush=True)
    sys.stdin.readline()  # lives until the test says
    os._exit(0)
print("parent", flush=True)
print("took", target.wait(10).name, flush=True)
os.waitpid(child, 0)
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def started(parent):
    """The forked child's pid, once both processes have said they run."""
    lines = sorted([parent.line(), parent.line()])  # in either order
    assert lines[1] == "parent"
    words = lines[0].split()
    assert words[0] == "child" and words[2] == "True"  # closed in the child at once
    return int(words[1])


def test_a_forked_child_neither_keeps_nor_removes_the_events(text, child, command):
    parent = child(FORKING, text)
    forked = started(parent)
    # The child ends first: the parent's events still work.
    parent.say("end")
    for _ in range(100):
        if not alive(forked):
            break
        time.sleep(0.05)
    assert command("9", text) == 0
    assert parent.line() == "took KILL"


def test_events_die_with_the_parent_while_its_child_lives(text, child, command):
    parent = child(FORKING, text)
    forked = started(parent)
    try:
        parent.process.kill()
        parent.process.wait(10)
        assert alive(forked), "the forked child must outlive its parent for this test"
        assert command("9", text) == 2
        with pytest.raises(dedive.NoTargetError):
            dedive.send(dedive.INTERRUPT, text)
        assert alive(forked)
    finally:
        os.kill(forked, signal.SIGKILL)
        for name in ("event.VQ_KILL_EVENT", "event.VQ_INTERRUPT_EVENT", "event-lock.VQ_KILL_EVENT"):
            try:  # what the killed parent left
                os.unlink(f"/dev/shm/{name}_{text}")
            except FileNotFoundError:
                pass
