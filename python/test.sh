#!/bin/sh
# BUILD OUT [WINDOWS_BUILD]: packs the wheel of BUILD's libdedive, installs it offline into a
# fresh virtual environment in OUT (with Debian's pytest from the system), and runs the
# package's tests there against BUILD's dedive (and the Go package's sender, when
# DEDIVE_GO_SENDER names it). With WINDOWS_BUILD, also packs the Windows wheel and checks what
# it holds.
set -eu
build=$(cd "$1" && pwd) out=$2 windows=${3:-}
python=${DEDIVE_TEST_PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "python package: $*" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
library=$(readlink -f "$build/libdedive/libdedive.so.0")
wheel=$("$python" "$here/build_wheel.py" "$library" linux_x86_64 "$out/dist")
"$python" -m venv --system-site-packages "$out/venv"
"$out/venv/bin/python" -m pip install --quiet --no-index --no-cache-dir "$out/dist/$wheel" ||
  fail "the wheel does not install"
# From a folder of its own, so that only the installed package can be imported.
(cd "$out" && DEDIVE_COMMAND="$build/dedive" DEDIVE_CONFORMANCE="$build/dedive-conformance" "$out/venv/bin/python" -m pytest -p no:cacheprovider -o faulthandler_timeout=120 \
  -q "$here/tests") || fail "the tests failed"

if [ -n "$windows" ]; then
  wheel=$("$python" "$here/build_wheel.py" "$windows/libdedive.dll" win_amd64 "$out/dist")
  mkdir "$out/windows"
  (cd "$out/windows" && unzip -q "../dist/$wheel")
  for file in dedive/__init__.py dedive/_library.py dedive/_target.py dedive/py.typed \
    dedive/libdedive.dll; do
    [ -f "$out/windows/$file" ] || fail "no $file in $wheel"
  done
  sh "$here/../tests/scripts/windows-imports.sh" x86_64-w64-mingw32-objdump \
    "$out/windows/dedive/libdedive.dll" advapi32.dll || fail "the DLL imports more than the system's"
  echo "python package: $wheel holds the package and a DLL that imports the system's alone"
fi
