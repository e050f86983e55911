"""The recipes of doc/recipes: the supervisor script and the systemd unit, as a user would
run them, with this package's Python."""

import os
import pathlib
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

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX shell recipes")


def supervise(text, grace, mode):
    """The supervisor running the target; returns once the target is ready."""
    process = subprocess.Popen(
        ["sh", str(RECIPES / "supervise"), text, str(grace), sys.executable, "-c", TARGET, text,
         mode], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env={**os.environ, "DEDIVE_PYTHON": sys.executable})
    assert process.stdout.readline() == "ready\n"
    return process


@pytest.mark.parametrize("mode", ["ends", "stays"])
def test_the_supervisor_stops_then_kills_only_when_it_must(text, mode):
    process = supervise(text, 0.5, mode)
    try:
        before = time.monotonic()
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
    if mode == "ends":
        assert (process.returncode, out, err) == (0, f"supervise: {text} ended within 0.5 s\n", "")
    else:
        assert process.returncode == 137
        assert f"supervise: {text} did not end within 0.5 s: killing process " in err
        assert time.monotonic() - before >= 0.5
        # The killed target left its FIFOs: a new target takes them away when it closes.
        import dedive
        dedive.Target(text).close()


@pytest.mark.skipif(not shutil.which("systemd-analyze"), reason="no systemd-analyze")
def test_the_systemd_unit_verifies(tmp_path):
    """The unit as it stands, with its programs' paths those of this machine."""
    command = os.environ["DEDIVE_COMMAND"]
    unit = (RECIPES / "dedive-worker.service").read_text()
    unit = unit.replace("/usr/local/bin/worker", sys.executable)
    unit = unit.replace("/usr/bin/dedive", command).replace("/usr/bin/python3", sys.executable)
    (tmp_path / "dedive-worker.service").write_text(unit)
    checked = subprocess.run(["systemd-analyze", "verify", "--man=no", "dedive-worker.service"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=60)
    said = checked.stdout + checked.stderr
    assert checked.returncode == 0 and "dedive-worker.service" not in said, said
