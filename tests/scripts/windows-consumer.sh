#!/bin/sh
# ROOT OUT TOOLCHAIN WINE_PREFIX SETARCH WINE: builds the consumer project (tests/programs/consumer)
# for Windows on the unpacked zip at ROOT, with find_package, and runs each program under
# Wine, the DLL beside the shared build's.
set -eu
root=$1 out=$2 toolchain=$3
export WINEPREFIX=$4 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
setarch=$5 wine=$6
source=$(cd "$(dirname "$0")/../programs/consumer" && pwd)
fail() { echo "windows consumer: $*" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
{
  cmake -S "$source" -B "$out/cmake" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -Ddedive_DIR="$root/lib/cmake/dedive"
  cmake --build "$out/cmake"
} >"$out/log" 2>&1 || { cat "$out/log"; fail "the CMake build failed"; }
cp "$root/bin/libdedive.dll" "$out/cmake/"

text=consumer-$$
for program in consumer consumer-static; do
  said=$("$setarch" -R "$wine" "$out/cmake/$program.exe" "$text" </dev/null | tr -d '\r') ||
    fail "$program.exe failed"
  [ "$said" = "consumer: VQ_KILL_EVENT_$text" ] || fail "$program.exe said: $said"
done
# The static build needs no DLL of ours.
if x86_64-w64-mingw32-objdump -p "$out/cmake/consumer-static.exe" | grep -qi 'DLL Name: libdedive'; then
  fail "consumer-static.exe imports libdedive's DLL"
fi
echo "windows consumer: built with find_package, and run under Wine"
