"""Signals during a wait, and fork: what happens across processes."""

import os
import select
import signal
import subprocess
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


# A target whose Ctrl-C raises only in the package's own code, so that a request taken and
# then lost can only have been lost there; it says each request it takes.
STRESSED = """
import os, signal, sys, dedive

package = os.path.dirname(dedive.__file__) + os.sep

def interrupt(number, frame):
    if frame is not None and frame.f_code.co_filename.startswith(package):
        raise KeyboardInterrupt

signal.signal(signal.SIGINT, interrupt)
with dedive.Target(sys.argv[1]) as target:
    print("ready", flush=True)
    while True:
        try:
            request = target.wait()
        except KeyboardInterrupt:
            continue
        print(request.name, flush=True)  # not str(): the package's own code
        if request is dedive.KILL:
            break
"""


def test_ctrl_c_never_loses_a_request(text):
    # Each round sends an interrupt, and Ctrl-C from 0 to 300 microseconds later: while the
    # target wakes, takes and returns. Every request is then taken, by that wait or the next.
    process = subprocess.Popen([sys.executable, "-c", STRESSED, text], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, bufsize=0)
    pending = b""

    def line(seconds):
        nonlocal pending
        end = time.monotonic() + seconds
        while b"\n" not in pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
                return None
            got = os.read(process.stdout.fileno(), 4096)
            if not got:
                return None
            pending += got
        said, pending = pending.split(b"\n", 1)
        return said.decode()

    try:
        assert line(30) == "ready"
        rounds, lost, end = 0, 0, time.monotonic() + 20
        while rounds < 3000 and time.monotonic() < end:
            dedive.send(dedive.INTERRUPT, text)
            delay = time.perf_counter() + (rounds % 31) * 10e-6
            while time.perf_counter() < delay:
                pass
            process.send_signal(signal.SIGINT)
            said = line(2)
            if said != "INTERRUPT":
                lost += 1
                assert said is None, said
            rounds += 1
        dedive.send(dedive.KILL, text)
        assert line(10) == "KILL"
        assert process.wait(10) == 0
        assert (rounds, lost) == (rounds, 0)
        # Its close was not left undone by a Ctrl-C that came in the middle of a wait.
        folder = "/dev/shm/" if sys.platform.startswith("linux") else "/tmp/"
        assert not [name for name in os.listdir(folder) if name.endswith("_" + text)]
        assert rounds >= 100
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


FORKING = """
import os, sys, time, dedive
target = dedive.Target(sys.argv[1])
child = os.fork()
if child == 0:
    try:
        target.wait(0)
        outcome = "took"
    except dedive.ForkedError:
        outcome = "ForkedError"  # the parent's target, not a closed one
    print("child", os.getpid(), outcome, target.closed, flush=True)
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
    assert words[0] == "child" and words[2:] == ["ForkedError", "False"]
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


CLOSED_BY_HANDLER = """
import signal, sys, dedive
target = dedive.Target(sys.argv[1])
signal.signal(signal.SIGUSR1, lambda number, frame: target.close())
print("ready", flush=True)
try:
    target.wait()
except ValueError:
    print("closed", target.closed, flush=True)
"""


def test_a_close_by_a_signals_handler_ends_the_wait_it_interrupted(text, child, command):
    # The handler runs within the wait of its own thread: the close is finished as that wait
    # returns, never waited for by itself.
    target = child(CLOSED_BY_HANDLER, text)
    assert target.line() == "ready"
    time.sleep(0.2)  # into the wait (a close before it ends the wait as well)
    target.process.send_signal(signal.SIGUSR1)
    assert target.line() == "closed True"
    assert target.process.wait(10) == 0
    assert command("9", text) == 2


ENDS_AWAITED = """
import sys, dedive
wait = dedive.stop if sys.argv[2] == "stop" else dedive.wait_for_end
print("ready", flush=True)
try:
    wait(sys.argv[1])
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


@pytest.mark.parametrize("form", ["wait_for_end", "stop"])
def test_ctrl_c_during_a_wait_for_an_end_raises(text, child, form):
    # The library's wait goes on in a thread that blocks every signal: Ctrl-C reaches the
    # caller's wait, whatever thread the system would have chosen.
    with dedive.Target(text) as target:
        for _ in range(3):
            waiter = child(ENDS_AWAITED, text, form)
            assert waiter.line() == "ready"
            time.sleep(0.2)  # into the wait
            waiter.process.send_signal(signal.SIGINT)
            assert waiter.line() == "interrupted"
            assert waiter.process.wait(10) == 0
        assert target.take() is (dedive.KILL if form == "stop" else None)
