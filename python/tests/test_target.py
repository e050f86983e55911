"""A target waits and takes, in the program's loop or in asyncio; its events go with it."""

import asyncio
import copy
import enum
import gc
import os
import pickle
import pydoc
import select
import stat
import subprocess
import sys
import threading
import time

import pytest

import dedive


def test_waits_for_each_request_and_takes_it(text, command):
    with dedive.Target(text) as target:
        assert target.wait(0) is None
        assert command("8", text) == 0
        assert target.wait(5) is dedive.INTERRUPT
        for _ in range(3):
            dedive.send(dedive.KILL, text)
        assert target.wait(5) is dedive.KILL  # three sends, one request
        assert target.take() is None


@pytest.mark.skipif(not os.environ.get("DEDIVE_GO_SENDER"), reason="no Go sender named")
def test_the_go_package_reaches_it(text):
    """DEDIVE_GO_SENDER: the Go package's Send behind the command's interface."""
    with dedive.Target(text) as target:
        for argument, request in (("8", dedive.INTERRUPT), ("9", dedive.KILL)):
            sent = subprocess.run([os.environ["DEDIVE_GO_SENDER"], argument, text], timeout=10)
            assert sent.returncode == 0
            assert target.wait(5) is request


def test_kill_comes_first(text):
    with dedive.Target(text) as target:
        dedive.send(dedive.INTERRUPT, text)
        dedive.send(dedive.KILL, text)
        assert [target.take(), target.take(), target.take()] == [dedive.KILL, dedive.INTERRUPT,
                                                                None]


def test_the_events_go_with_the_target(text, command):
    with dedive.Target(text) as target:
        names = [target.event_name(dedive.KILL), target.event_name(dedive.INTERRUPT)]
        assert names == [f"VQ_KILL_EVENT_{text}", f"VQ_INTERRUPT_EVENT_{text}"]
    assert target.closed
    assert command("9", text) == 2
    with pytest.raises(dedive.NoTargetError):
        dedive.send(dedive.INTERRUPT, text)
    with pytest.raises(ValueError):
        target.take()
    target.close()  # again: nothing


def test_a_held_name_is_refused(text):
    with dedive.Target(text):
        with pytest.raises(dedive.NameTakenError) as raised:
            dedive.Target(text)
    # No "[Errno None]", and the names it was about.
    assert str(raised.value) == (f"event name taken by another process: "
                                 f"VQ_KILL_EVENT_{text} or VQ_INTERRUPT_EVENT_{text}")


@pytest.mark.skipif(sys.platform == "win32", reason="file descriptors are POSIX's")
def test_waitables_suit_a_selector(text):
    with dedive.Target(text) as target:
        kill, interrupt = target.waitables()
        assert stat.S_ISFIFO(os.fstat(kill).st_mode)
        poller = select.poll()
        poller.register(interrupt, select.POLLIN)
        assert poller.poll(0) == []
        dedive.send(dedive.INTERRUPT, text)
        assert poller.poll(5000) == [(interrupt, select.POLLIN)]
        assert target.take() is dedive.INTERRUPT  # a ready waitable: take, then act
        assert poller.poll(0) == []


def test_one_program_in_asyncio(text, command):
    async def main():
        seen = []
        with dedive.Target(text) as target:
            async def senders():
                await asyncio.sleep(0.05)
                assert command("8", text) == 0
                await asyncio.sleep(0.05)
                dedive.send(dedive.KILL, text)

            sending = asyncio.create_task(senders())
            async for request in target:
                seen.append(request)
                if request is dedive.KILL:
                    break
            await sending
        return seen

    # Bounded, so that a sender that failed fails the test instead of leaving it waiting.
    assert asyncio.run(asyncio.wait_for(main(), 20)) == [dedive.INTERRUPT, dedive.KILL]


def test_a_cancelled_asyncio_wait_takes_nothing(text):
    async def main():
        with dedive.Target(text) as target:
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(target.next_request(), 0.05)
            dedive.send(dedive.KILL, text)
            return await asyncio.wait_for(target.next_request(), 5)

    assert asyncio.run(main()) is dedive.KILL


WAITS = [0.05, 1e300, float("inf"), 10**400, None]


@pytest.mark.parametrize("timeout", WAITS, ids=["short", "huge", "infinite", "huge-int", "none"])
def test_timeouts_wait_and_never_wrap(text, timeout):
    with dedive.Target(text) as target:
        if timeout == 0.05:
            started = time.monotonic()
            assert target.wait(timeout) is None
            assert time.monotonic() - started >= timeout
            return
        # The longest waits wait without end: a request sent later ends them.
        timer = threading.Timer(0.1, dedive.send, (dedive.KILL, text))
        timer.start()
        try:
            assert target.wait(timeout) is dedive.KILL
        finally:
            timer.cancel()


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, pickle.dumps],
                         ids=["copy", "deepcopy", "pickle"])
def test_a_target_is_neither_copied_nor_pickled(text, duplicate):
    # A copy would free the handle twice; a pickle would hand another process a pointer.
    with dedive.Target(text) as target:
        with pytest.raises(TypeError):
            duplicate(target)
        dedive.send(dedive.KILL, text)
        assert target.take() is dedive.KILL


def test_an_open_target_collected_warns_and_removes_its_events(text, command):
    target = dedive.Target(text)
    with pytest.warns(ResourceWarning, match="unclosed"):
        del target
        gc.collect()
    assert command("9", text) == 2
    with dedive.Target(text):  # the name is free again
        pass


def test_threads_share_a_target_and_each_request_is_reported_once(text):
    # Four threads wait on one target; each of twenty requests, sent one after another, is
    # reported by exactly one of them.
    with dedive.Target(text) as target:
        seen = []
        done = threading.Event()

        def waiter():
            while not done.is_set():
                request = target.wait(0.05)
                if request is not None:
                    seen.append(request)

        threads = [threading.Thread(target=waiter) for _ in range(4)]
        for thread in threads:
            thread.start()
        try:
            for sent in range(1, 21):
                dedive.send(dedive.INTERRUPT, text)
                end = time.monotonic() + 5
                while len(seen) < sent and time.monotonic() < end:
                    time.sleep(0.001)
                assert len(seen) == sent
        finally:
            done.set()
            for thread in threads:
                thread.join()
        assert seen == [dedive.INTERRUPT] * 20
        assert target.take() is None


def test_what_a_user_sees_of_the_package():
    assert dedive.__version__.count(".") == 2
    assert str(dedive.KILL) == "KILL" and f"{dedive.INTERRUPT}" == "INTERRUPT"
    assert f"{dedive.KILL:d}" == "9" and dedive.KILL == 9
    assert repr(dedive.KILL) == "<Request.KILL: 9>"


def test_every_public_name_is_dedives_and_in_its_reference():
    # Written in modules of their own, they are still named, pickled and documented as
    # dedive's: help(dedive) is the reference.
    reference = pydoc.render_doc(dedive, renderer=pydoc.plaintext)
    for name in dedive.__all__:
        value = getattr(dedive, name)
        owner = type(value) if isinstance(value, enum.Enum) else value
        assert owner.__module__ == "dedive", name
        assert name in reference
    assert pickle.loads(pickle.dumps(dedive.KILL)) is dedive.KILL
    assert "NoTargetError(Error)" in reference and "wait_for_end(" in reference



def _wait_in_thread(target):
    try:
        return target.wait()
    except ValueError:
        return "closed"


async def _wait_in_task(target, form):
    try:
        if form == "next_request":
            return await target.next_request()
        async for request in target:
            return request
        return "ended"
    except ValueError:
        return "closed"


@pytest.mark.parametrize("closer", ["thread", "task"])
def test_close_wakes_every_waiter(text, closer):
    # Threads in wait() and tasks in next_request() and in `async for`, several of each: a
    # close from another thread or from a task ends each wait, as the docstrings say.
    target = dedive.Target(text)
    in_threads = []
    threads = [threading.Thread(target=lambda: in_threads.append(_wait_in_thread(target)),
                                daemon=True) for _ in range(3)]

    async def main():
        forms = ["next_request", "next_request", "for", "for"]
        tasks = [asyncio.ensure_future(_wait_in_task(target, form)) for form in forms]
        await asyncio.sleep(0.1)  # into their waits (a wait begun later ends as well)
        if closer == "task":
            target.close()
        else:
            await asyncio.get_running_loop().run_in_executor(None, target.close)
        assert target.closed
        return await asyncio.wait_for(asyncio.gather(*tasks), 10)

    for thread in threads:
        thread.start()
    try:
        in_tasks = asyncio.run(main())
    finally:
        target.close()
    for thread in threads:
        thread.join(10)
        assert not thread.is_alive()
    assert in_tasks == ["closed", "closed", "ended", "ended"]
    assert in_threads == ["closed"] * 3
    with dedive.Target(text):  # its events are gone
        pass


def test_concurrent_asyncio_waits_are_each_served(text):
    # Three tasks wait at once; each of three requests, sent one after another, goes to one.
    async def main():
        with dedive.Target(text) as target:
            tasks = [asyncio.ensure_future(target.next_request()) for _ in range(3)]
            await asyncio.sleep(0.05)
            for sent in range(1, 4):
                dedive.send(dedive.INTERRUPT, text)
                end = time.monotonic() + 10
                while sum(task.done() for task in tasks) < sent and time.monotonic() < end:
                    await asyncio.sleep(0.001)
                assert sum(task.done() for task in tasks) == sent
            return [task.result() for task in tasks]

    assert asyncio.run(main()) == [dedive.INTERRUPT] * 3


def test_close_while_a_waiting_loop_does_not_run(text):
    # A task left waiting in a loop that stopped: the close detaches the loop's readers
    # itself, and the task, run again, finds the target closed.
    target = dedive.Target(text)
    loop = asyncio.new_event_loop()
    try:
        task = loop.create_task(_wait_in_task(target, "next_request"))
        loop.run_until_complete(asyncio.sleep(0.05))
        target.close()
        assert target.closed
        assert loop.run_until_complete(asyncio.wait_for(task, 10)) == "closed"
    finally:
        target.close()
        loop.close()
    with dedive.Target(text):
        pass
