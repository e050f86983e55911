"""send gives what the C sender gives, as exceptions a program catches one by one."""

import errno
import os
import pwd
import sys

import pytest

import dedive

EVENT_FOLDER = "/dev/shm/" if sys.platform.startswith("linux") else "/tmp/"


def test_sets_a_live_targets_event(text):
    with dedive.Target(text) as target:
        assert dedive.send(dedive.INTERRUPT, text) is None
        assert dedive.send(9, text) is None  # the signal number itself
        assert [target.take(), target.take()] == [dedive.KILL, dedive.INTERRUPT]


def test_no_target(text):
    with pytest.raises(dedive.NoTargetError) as raised:
        dedive.send(dedive.KILL, text)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.strerror == "no live target of that name"
    assert isinstance(raised.value, OSError)
    assert raised.value.filename == f"VQ_KILL_EVENT_{text}"
    assert str(raised.value).endswith(f"no live target of that name: VQ_KILL_EVENT_{text}")


@pytest.mark.skipif(sys.platform == "win32", reason="a file under the name is POSIX's case")
def test_something_else_under_the_name(text):
    path = f"{EVENT_FOLDER}event.VQ_KILL_EVENT_{text}"
    with open(path, "w", encoding="ascii") as planted:
        planted.write("not an event")
    try:
        with pytest.raises(dedive.NotAnEventError):
            dedive.send(dedive.KILL, text)
        with open(path, encoding="ascii") as planted:
            assert planted.read() == "not an event"
    finally:
        os.unlink(path)


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="needs root, to send as another user")
@pytest.mark.parametrize("mode, expected", [(0, "AccessDeniedError"), (0o622, "sent")])
def test_another_user_needs_the_right(text, child, mode, expected):
    nobody = pwd.getpwnam("nobody").pw_uid
    sender = """
import sys, dedive
try:
    dedive.send(dedive.KILL, sys.argv[1])
    print("sent")
except dedive.Error as error:
    print(type(error).__name__, isinstance(error, PermissionError))
"""
    with dedive.Target(text, posix_mode=mode) as target:
        said = child(sender, text, user=nobody).line()
        if expected == "sent":
            assert said == "sent"
            assert target.take() is dedive.KILL
        else:
            assert said == "AccessDeniedError True"
            assert target.take() is None
