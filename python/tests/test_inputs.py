"""What a careful user expects of every input: refused with an exception, or honoured."""

import math
import os
import sys

import pytest

import dedive

TEXTS = [
    ("a\0b", ValueError),  # would name instance "a"
    ("\udc80", UnicodeEncodeError),  # not text that UTF-8 can hold
    (b"worker", TypeError),
    (9, TypeError),
]


@pytest.mark.parametrize("value, error", TEXTS, ids=["nul", "surrogate", "bytes", "int"])
def test_instance_texts_refused(value, error):
    with pytest.raises(error):
        dedive.Target(value)
    with pytest.raises(error):
        dedive.send(dedive.KILL, value)


@pytest.mark.parametrize("value", ["a/b", "a\\b", "k" * 300], ids=["slash", "backslash", "long"])
def test_texts_no_target_can_have(value):
    with pytest.raises(ValueError):
        dedive.Target(value)
    with pytest.raises(dedive.NoTargetError):  # as dedive says for them
        dedive.send(dedive.KILL, value)


@pytest.mark.skipif(sys.platform == "win32", reason="a FIFO under the name is POSIX's case")
@pytest.mark.parametrize("separator", ["/", "\\"], ids=["slash", "backslash"])
def test_a_text_with_a_separator_reaches_nothing(text, separator):
    # A FIFO that this process reads, where the text's kill event would lead (inside a folder
    # under the bare name, or under a name with a backslash): every sender answers no target,
    # and writes nothing to it.
    folder = "/dev/shm/" if sys.platform.startswith("linux") else "/tmp/"
    base = f"{folder}event.VQ_KILL_EVENT_{text}"
    path = base + separator + "x"
    if separator == "/":
        os.mkdir(base)
    os.mkfifo(path, 0o600)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        with pytest.raises(dedive.NoTargetError):
            dedive.send(dedive.KILL, text + separator + "x")
        with pytest.raises(dedive.NoTargetError):
            dedive.stop(text + separator + "x", timeout=1)
        dedive.wait_for_end(text + separator + "x", timeout=1)  # none: at once
        assert os.read(reader, 1) == b""
    finally:
        os.close(reader)
        os.unlink(path)
        if separator == "/":
            os.rmdir(base)


@pytest.mark.parametrize("request_", [0, 7, "9", True, None])
def test_requests_refused(text, request_):
    with pytest.raises(ValueError):
        dedive.send(request_, text)


@pytest.mark.parametrize("timeout, error", [
    (-0.5, ValueError), (-0.0001, ValueError), (-1, ValueError), (math.nan, ValueError),
    (-math.inf, ValueError), ("1", TypeError), (True, TypeError),
])
def test_timeouts_refused(text, timeout, error):
    with dedive.Target(text) as target:
        with pytest.raises(error):
            target.wait(timeout)


@pytest.mark.parametrize("mode, error", [(0o644, ValueError), (-1, ValueError),
                                         (0o1000, ValueError), ("0600", TypeError)])
def test_modes_refused(text, mode, error):
    with pytest.raises(error):
        dedive.Target(text, posix_mode=mode)


def test_requests_are_an_int_enum():
    assert dedive.KILL == 9 and dedive.INTERRUPT == 8
    assert dedive.Request(9) is dedive.KILL
