"""A sender that names the target's owner reaches only that user's events: an event that
another user made under the name raises OtherOwnerError and is never set."""

import asyncio
import os
import pwd
import subprocess
import sys

import pytest

import dedive

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX users")

ME = pwd.getpwuid(os.getuid()).pw_name
NOBODY = "nobody"


def calls(text, owner):
    """Each sender's call, pinned to owner, and what it does when the owner is right."""
    return {
        "send": lambda: dedive.send(dedive.INTERRUPT, text, owner=owner),
        "wait_for_end": lambda: dedive.wait_for_end(text, timeout=0, owner=owner),
        "stop": lambda: dedive.stop(text, timeout=0, owner=owner),
    }


@pytest.mark.parametrize("call", ["send", "wait_for_end", "stop"])
@pytest.mark.parametrize("owner, raised", [
    (ME, None), (str(os.getuid()), None), (NOBODY, dedive.OtherOwnerError),
    ("no-such-user-dtest", ValueError),
], ids=["name", "uid", "another", "no-user"])
def test_a_target_of_this_user(text, call, owner, raised):
    with dedive.Target(text) as target:
        if raised is None:
            if call == "send":
                calls(text, owner)[call]()
                assert target.take() is dedive.INTERRUPT
                return
            with pytest.raises(dedive.TimedOutError):  # reached: still there at once
                calls(text, owner)[call]()
            assert target.take() is (dedive.KILL if call == "stop" else None)
            return
        with pytest.raises(raised) as caught:
            calls(text, owner)[call]()
        if raised is dedive.OtherOwnerError:
            assert isinstance(caught.value, dedive.Error) and caught.value.errno is None
            assert caught.value.strerror == "the event is another user's"
            assert caught.value.filename.startswith("VQ_")
        assert target.take() is None  # nothing was set


def test_owners_refused_before_the_call(text):
    for owner, error in ((b"root", TypeError), (0, TypeError), ("ro\0ot", ValueError)):
        for call in calls(text, owner).values():
            with pytest.raises(error):
                call()


def test_the_asyncio_forms_and_the_command_line(text):
    def run(*arguments):
        return subprocess.run([sys.executable, "-m", "dedive", *arguments], capture_output=True,
                              text=True, timeout=30)

    async def pinned_to_another():
        for form in (dedive.wait_for_end_async, dedive.stop_async):
            with pytest.raises(dedive.OtherOwnerError):
                await form(text, 5, owner=NOBODY)

    with dedive.Target(text) as target:
        asyncio.run(pinned_to_another())
        for action in ("stop", "wait-for-end"):
            refused = run(action, "--owner", NOBODY, text)
            assert (refused.returncode, refused.stderr) == (
                2, f"python3 -m dedive: the event is another user's: VQ_KILL_EVENT_{text}\n")
        assert target.take() is None
        assert run("stop", "--owner", ME, "--timeout", "0", text).returncode == 2  # still there
        assert target.take() is dedive.KILL


SQUATTER = """
import sys, dedive
with dedive.Target(sys.argv[1]) as target:
    print("ready", flush=True)
    sys.stdin.readline()
    print("took", target.take(), flush=True)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root, to run a target as another user")
@pytest.mark.parametrize("call", ["send", "wait_for_end", "stop"])
def test_another_users_object_under_the_name(text, child, call):
    # Another user's target holds the name while ours does not run: a sender pinned to our
    # user is never taken in by it; one that pins nobody reaches it (inherent to a shared
    # folder, as doc/security.md says).
    squatter = child(SQUATTER, text, user=pwd.getpwnam(NOBODY).pw_uid)
    assert squatter.line() == "ready"
    with pytest.raises(dedive.OtherOwnerError):
        calls(text, ME)[call]()
    squatter.say("")
    assert squatter.line() == "took None"
    squatter.end()
    squatter = child(SQUATTER, text + "-unpinned", user=pwd.getpwnam(NOBODY).pw_uid)
    assert squatter.line() == "ready"
    dedive.send(dedive.KILL, text + "-unpinned")
    squatter.say("")
    assert squatter.line() == "took KILL"
