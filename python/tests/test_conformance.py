"""The package, as a target and as a sender, held to the protocol by dedive-conformance."""

import os
import subprocess
import sys

import pytest

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="the kit runs beside the build")

TARGET = """
import os, sys, dedive
try:
    target = dedive.Target(os.environ["DEDIVE_INSTANCE"])
except dedive.NameTakenError:
    print("taken", flush=True)
    sys.exit(3)
with target:
    print("ready", flush=True)
    while True:
        request = target.wait()
        print(request.name.lower(), flush=True)
        if request is dedive.KILL:
            break
"""

SENDER = """
import sys, dedive
request = {"9": dedive.KILL, "8": dedive.INTERRUPT}[sys.argv[1]]
try:
    dedive.send(request, sys.argv[2] if len(sys.argv) > 2 else None)
except dedive.Error:
    sys.exit(2)
"""


@pytest.mark.parametrize("mode, source", [("target", TARGET), ("sender", SENDER),
                                          ("sender", None)])
def test_the_package_passes_the_conformance_kit(mode, source, tmp_path):
    """The package's API as a target and a sender, and `python3 -m dedive 9|8 [TEXT]`."""
    if source is None:
        program = [sys.executable, "-m", "dedive"]
    else:
        script = tmp_path / f"{mode}.py"
        script.write_text(source)
        program = [sys.executable, str(script)]
    kit = os.environ["DEDIVE_CONFORMANCE"]
    result = subprocess.run([kit, mode, *program], capture_output=True, text=True, timeout=300,
                            cwd=tmp_path)
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stdout + result.stderr
    assert lines and " 0 failed, " in lines[-1], result.stdout
    assert not [line for line in lines if line.startswith("FAIL ")]
