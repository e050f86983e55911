"""Fixtures of the package's tests, which run against the wheel installed in a virtual
environment (python/test.sh), beside the dedive command of the same build."""

import itertools
import os
import subprocess
import sys

import pytest

import dedive

_count = itertools.count()


def pytest_configure(config):
    # The installed wheel, not the sources beside these tests.
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if os.path.abspath(dedive.__file__).startswith(here + os.sep):
        raise pytest.UsageError(f"dedive imported from the sources: {dedive.__file__}")


@pytest.fixture
def text(request):
    """An instance text of this test alone; the suite's cleanup knows its form."""
    label = request.node.name.split("[")[0].replace("_", "-")[:40]
    return f"{label}-dtest{os.getpid()}-{next(_count)}"


@pytest.fixture(scope="session")
def command():
    """Runs the dedive command of the same build; gives its exit status."""
    path = os.environ["DEDIVE_COMMAND"]

    def run(*arguments):
        return subprocess.run([path, *arguments], capture_output=True, timeout=10).returncode

    return run


class Child:
    """A Python program of the test's, started with the installed package, that speaks a
    line at a time."""

    def __init__(self, source, *arguments, user=None):
        self.process = subprocess.Popen([sys.executable, "-c", source, *arguments],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, user=user)

    def line(self):
        return self.process.stdout.readline().strip()

    def say(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def end(self):
        # Its input closed, a child ends on its own and closes its target; one that does
        # not is killed.
        self.process.stdin.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
        self.process.stdout.close()


@pytest.fixture
def child():
    """Starts children that end with the test, whatever it does."""
    started = []

    def start(source, *arguments, **options):
        started.append(Child(source, *arguments, **options))
        return started[-1]

    yield start
    for each in started:
        each.end()
