"""A supervisor waits for a target's end, or stops it: in a thread or in asyncio, and from
the command line; never before the end, nor before the deadline."""

import asyncio
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import dedive

# A target in a process of its own: it says "ready", takes one request, answers it after
# DELAY seconds by ending (ENDS) or by going on until its input ends (STAYS).
TARGET = """
import sys, time, dedive
text, delay, mode = sys.argv[1], float(sys.argv[2]), sys.argv[3]
with dedive.Target(text) as target:
    print("ready", flush=True)
    print("took", target.wait(), flush=True)
    time.sleep(delay)
    if mode == "stays":
        sys.stdin.read()
"""


def start(child, text, delay=0.0, mode="ends"):
    started = child(TARGET, text, str(delay), mode)
    assert started.line() == "ready"
    return started


def test_no_target_has_ended_at_once(text):
    before = time.monotonic()
    dedive.wait_for_end(text, timeout=10)
    dedive.wait_for_end(text)
    assert time.monotonic() - before < 5
    with pytest.raises(dedive.NoTargetError):
        dedive.stop(text, timeout=10)


def test_stop_returns_once_the_target_has_ended(text, child):
    target = start(child, text, delay=0.3)
    before = time.monotonic()
    dedive.stop(text, timeout=10)
    assert time.monotonic() - before >= 0.3
    assert target.line() == "took KILL"
    with pytest.raises(dedive.NoTargetError):
        dedive.send(dedive.KILL, text)


def test_a_target_that_goes_on_times_out_at_the_deadline_never_before(text, child):
    start(child, text, mode="stays")
    for timeout in (0, 0.2, 0.5):
        before = time.monotonic()
        with pytest.raises(TimeoutError) as raised:
            dedive.stop(text, timeout=timeout)
        assert time.monotonic() - before >= timeout
        assert isinstance(raised.value, dedive.TimedOutError)
        assert raised.value.filename == "VQ_KILL_EVENT_" + text


@pytest.mark.skipif(sys.platform == "win32", reason="SIGKILL")
def test_a_killed_target_has_ended(text, child):
    target = start(child, text, mode="stays")
    os.kill(target.process.pid, signal.SIGKILL)
    dedive.wait_for_end(text, timeout=10)
    # Once the killed process is reaped, all its descriptors are gone (until then the system
    # may still be letting go of its lock): a new target starts, and takes away what the
    # killed one left when it closes.
    target.process.wait(timeout=10)
    dedive.Target(text).close()


@pytest.mark.skipif(sys.platform == "win32" or not shutil.which("strace"), reason="strace")
@pytest.mark.parametrize("form", ["thread", "asyncio"])
def test_a_new_target_starts_as_soon_as_the_stopped_one_has_ended(text, form):
    """The stopped target makes each unlink 300 ms late (strace), its lock file's last: the
    stop returns once that lock is let go too, and a new target starts at once."""
    process = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", os.devnull, "-e", "inject=unlink:delay_enter=300000",
         sys.executable, "-c", TARGET, text, "0", "ends"], stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "ready\n"
        if form == "thread":
            dedive.stop(text, timeout=20)
        else:
            asyncio.run(dedive.stop_async(text, timeout=20))
        dedive.Target(text).close()
    finally:
        process.kill()
        process.wait()


def test_the_asyncio_forms(text, child):
    async def main():
        start(child, text, delay=0.3)
        before = time.monotonic()
        ticks = 0

        async def tick():
            nonlocal ticks
            while True:
                await asyncio.sleep(0.01)
                ticks += 1

        ticking = asyncio.ensure_future(tick())
        await dedive.stop_async(text, timeout=10)
        ticking.cancel()
        assert time.monotonic() - before >= 0.3
        assert ticks > 5  # the loop went on meanwhile
        # A target that goes on: the deadline, and a cancelled wait ends at once.
        start(child, text + "-stays", mode="stays")
        with pytest.raises(dedive.TimedOutError):
            await dedive.stop_async(text + "-stays", timeout=0.2)
        waiting = asyncio.ensure_future(dedive.wait_for_end_async(text + "-stays"))
        await asyncio.sleep(0.05)
        waiting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiting

    asyncio.run(main())


def test_the_command_line(text, child):
    def run(*arguments):
        return subprocess.run([sys.executable, "-m", "dedive", *arguments], capture_output=True,
                              text=True, timeout=30)

    start(child, text, mode="stays")
    stays = run("stop", "--timeout", "0.2", text)
    assert (stays.returncode, stays.stderr) == (2, "python3 -m dedive: still there after 0.2 s\n")
    start(child, text + "-ends")
    assert run("stop", "--timeout", "10", text + "-ends").returncode == 0
    assert run("wait-for-end", text + "-ends").returncode == 0
    absent = run("stop", text + "-ends")
    assert absent.returncode == 2 and "no live target of that name" in absent.stderr
    for unusable in (["stop", "--timeout", "-1", text], ["halt", text], []):
        assert run(*unusable).returncode == 1


def test_the_scope(text):
    with pytest.raises(ValueError):
        dedive.wait_for_end(text, scope=2)
    with pytest.raises(ValueError):
        dedive.Target(text, scope=True)
    # POSIX has one namespace: a global target is reached in either scope.
    if sys.platform != "win32":
        with dedive.Target(text, scope=dedive.GLOBAL) as target:
            dedive.send(dedive.KILL, text)
            dedive.send(dedive.INTERRUPT, text, scope=dedive.GLOBAL)
            assert [target.take(), target.take()] == [dedive.KILL, dedive.INTERRUPT]


# Where each call's time-out is, among its arguments, in milliseconds.
TIMED_CALLS = {"dedive_end_watch_wait": 1, "dedive_wait_for_end": 2,
               "dedive_wait_for_end_owned": 3, "dedive_stop": 2, "dedive_stop_owned": 3}


@pytest.mark.parametrize("form", ["wait_for_end", "stop", "wait_for_end_async", "stop_async"])
def test_the_longest_time_outs_reach_the_library_as_waits_without_end(text, child, monkeypatch,
                                                                       form):
    # 1e300 s is a wait without end, never 0 ms after ctypes wraps it (a spin at full CPU):
    # the library is asked to wait a few times at most, never for no time after a first look.
    import ctypes
    library = dedive._library.library
    asked = []
    for name, position in TIMED_CALLS.items():
        if not hasattr(library, name):
            continue

        def timed(*arguments, _call=getattr(library, name), _position=position):
            asked.append(ctypes.c_long(arguments[_position]).value)
            return _call(*arguments)

        monkeypatch.setattr(library, name, timed)
    start(child, text, delay=0.3)
    wait = getattr(dedive, form)
    timer = threading.Timer(0.2, dedive.send, (dedive.INTERRUPT, text))
    if form.startswith("wait_for_end"):
        timer.start()  # the request that the target ends on
    try:
        if form.endswith("_async"):
            asyncio.run(wait(text, timeout=1e300))
        else:
            wait(text, timeout=1e300)
    finally:
        timer.cancel()
    assert 0 < len(asked) <= 3 and 0 not in asked[1:]



# A target that, once it has taken the kill, closes and at once starts its successor.
RESTARTS = """
import sys, dedive
text = sys.argv[1]
target = dedive.Target(text)
print("ready", flush=True)
target.wait()
target.close()
with dedive.Target(text):
    print("restarted", flush=True)
    sys.stdin.read()
"""


@pytest.mark.skipif(sys.platform == "win32" or not shutil.which("strace"), reason="strace")
def test_a_stop_waits_for_the_target_that_took_its_kill_not_its_successor(text, child):
    """Every open of the kill FIFO's name after the stop's first is made 300 ms late (strace),
    long enough for the successor to stand: the stop still ends with the target it killed."""
    stopper = "import sys, dedive; dedive.stop(sys.argv[1], timeout=5); print('stopped')"
    for round_ in range(5):
        instance = f"{text}{round_}"
        target = child(RESTARTS, instance)
        assert target.line() == "ready"
        stopped = subprocess.run(
            ["strace", "-f", "-qq", "-o", os.devnull, "-P",
             f"/dev/shm/event.VQ_KILL_EVENT_{instance}" if sys.platform.startswith("linux")
             else f"/tmp/event.VQ_KILL_EVENT_{instance}",
             "-e", "inject=openat:delay_enter=300000:when=2+", sys.executable, "-c", stopper,
             instance], capture_output=True, text=True, timeout=30)
        assert (stopped.returncode, stopped.stdout) == (0, "stopped\n"), stopped.stderr
        assert target.line() == "restarted"
        dedive.send(dedive.INTERRUPT, instance)  # the successor lives on


def test_the_command_line_sends_as_the_dedive_command_does(text):
    """`python3 -m dedive` with the dedive command's arguments: the same status and the same
    bytes on each stream, row by row, the command run beside it in the same state."""
    command = os.environ["DEDIVE_COMMAND"]

    def both(*arguments):
        return [subprocess.run(program + list(arguments), capture_output=True, timeout=30)
                for program in ([sys.executable, "-m", "dedive"], [command])]

    def said(run):
        return run.returncode, run.stdout, run.stderr

    long_text = "x" * (1023 - len("VQ_INTERRUPT_EVENT_") + 1)
    with dedive.Target(text) as target:
        for arguments, request in [(["9", text], dedive.KILL), (["-8", text], dedive.INTERRUPT),
                                   (["- 9", text], dedive.KILL), (["9x", text], dedive.KILL),
                                   (["+8", text], dedive.INTERRUPT)]:
            ours, theirs = both(*arguments)
            assert said(ours) == said(theirs) == (0, b"", b""), arguments
            # Each of the two set it: one request, taken once.
            assert target.take() is request and target.take() is None, arguments
        for arguments in (["--9", text], [" -9", text], ["10", text], ["x"], [""], ["9", text, "x"],
                          ["2147483657", text], ["8", long_text]):
            ours, theirs = both(*arguments)
            assert said(ours) == said(theirs) == (1, b"Usage: dedive [-]8|[-]9 [pid]\n", b""), \
                arguments
            assert target.take() is None, arguments
    for arguments in (["9", text], ["8", text + "/x"], ["8", long_text[:300]]):
        ours, theirs = both(*arguments)
        assert said(ours) == said(theirs) == (2, b"", b"OpenEvent() failed!\n"), arguments
