"""The recipes of doc/recipes: the supervisor script and the systemd unit, as a user would
run them, with this package's Python."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

RECIPES = pathlib.Path(__file__).resolve().parents[2] / "doc" / "recipes"

# A target in a Python of its own that says "ready" once its events stand, takes one request,
# and ends on it (ENDS) or goes on for a minute (STAYS).
TARGET = """
import sys, time, dedive
with dedive.Target(sys.argv[1]) as target:
    print("ready", flush=True)
    target.wait()
    if sys.argv[2] == "stays":
        time.sleep(60)
"""
# A program that is no target: it says "ready", then ends once something is written to the
# FIFO it is given (LETGO), or goes on for a minute (STAYS).
NO_TARGET = """
import sys, time
print("ready", flush=True)
if sys.argv[2] == "letgo":
    open(sys.argv[1]).read()
else:
    time.sleep(60)
"""

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX shell recipes")


def supervise(text, grace, program, mode, python=sys.executable, argument=None):
    """The supervisor running the program; returns once the program is ready."""
    process = subprocess.Popen(
        ["sh", str(RECIPES / "supervise"), text, str(grace), sys.executable, "-c", program,
         argument or text, mode], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env={**os.environ, "DEDIVE_PYTHON": python})
    assert process.stdout.readline() == "ready\n"
    return process


# Each way a stop can go, and what the supervisor says on standard error, line by line:
# (the program, its mode, whether Python has the package, the grace, the status, the lines).
CASES = {
    "target-ends": (TARGET, "ends", True, 0.5, 0, ["{text} ended within 0.5 s"]),
    "target-stays": (TARGET, "stays", True, 0.5, 137,
                     ["{text} did not end within 0.5 s: killing process {pid}"]),
    "no-target-ends-of-itself": (NO_TARGET, "letgo", True, 60, 0, [
        "could not ask {text} to end (python3 -m dedive: [Errno 2] no live target of that name: "
        "VQ_KILL_EVENT_{text}): waiting up to 60 s for process {pid} to end",
        "{text} ended within 60 s"]),
    "no-target-stays": (NO_TARGET, "stays", True, 0.5, 137, [
        "could not ask {text} to end (python3 -m dedive: [Errno 2] no live target of that name: "
        "VQ_KILL_EVENT_{text}): waiting up to 0.5 s for process {pid} to end",
        "{text} did not end within 0.5 s: killing process {pid}"]),
    "no-package": (TARGET, "stays", False, 0.5, 137, [
        "could not ask {text} to end ({python}: No module named dedive): "
        "waiting up to 0.5 s for process {pid} to end",
        "{text} did not end within 0.5 s: killing process {pid}"]),
}


@pytest.mark.parametrize("case", CASES)
def test_the_supervisor_gives_the_grace_and_says_what_happened(text, case, tmp_path):
    program, mode, has_package, grace, status, lines = CASES[case]
    python = sys.executable
    if not has_package:
        # The same Python without its site-packages, where the package is.
        python = str(tmp_path / "python-without-dedive")
        pathlib.Path(python).write_text(f'#!/bin/sh\nexec {sys.executable} -S "$@"\n')
        os.chmod(python, 0o755)
    letgo = tmp_path / "letgo"
    os.mkfifo(letgo)
    process = supervise(text, grace, program, mode, python, str(letgo) if mode == "letgo" else None)
    try:
        before = time.monotonic()
        process.send_signal(signal.SIGTERM)
        if mode == "letgo":
            # Once the supervisor has said that it waits, the program ends of itself.
            said = process.stderr.readline()
            with open(letgo, "w") as fifo:
                fifo.write("go")
            out, err = process.communicate(timeout=30)
            err = said + err
        else:
            out, err = process.communicate(timeout=30)
    finally:
        process.kill()
    got = err.splitlines()
    # The program's process ID, which the supervisor names.
    pid = (re.findall(r"process (\d+)", err) or ["none"])[0]
    expected = [f"supervise: {line}".format(text=text, pid=pid, python=sys.executable)
                for line in lines]
    assert (process.returncode, out, got) == (status, "", expected)
    if status == 137:
        # Killed only once the grace had passed, however the stop went.
        assert time.monotonic() - before >= grace
    if program is TARGET and status == 137:
        # The killed target left its FIFOs: a new target takes them away when it closes.
        import dedive
        dedive.Target(text).close()


@pytest.mark.skipif(not shutil.which("systemd-analyze"), reason="no systemd-analyze")
def test_the_systemd_unit_verifies(tmp_path):
    """The unit as it stands, with its programs' paths those of this machine."""
    command = os.environ["DEDIVE_COMMAND"]
    unit = (RECIPES / "dedive-worker.service").read_text()
    unit = unit.replace("/usr/local/bin/worker", sys.executable)
    # The unit's Python is a virtual environment's, as this one is.
    assert sys.prefix != sys.base_prefix
    assert "/opt/dedive/bin/python -m dedive stop " in unit
    unit = unit.replace("/usr/bin/dedive", command).replace("/opt/dedive/bin/python",
                                                            sys.executable)
    (tmp_path / "dedive-worker.service").write_text(unit)
    checked = subprocess.run(["systemd-analyze", "verify", "--man=no", "dedive-worker.service"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=60)
    said = checked.stdout + checked.stderr
    assert checked.returncode == 0 and "dedive-worker.service" not in said, said
