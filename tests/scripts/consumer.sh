#!/bin/sh
# PREFIX OUT: builds the consumer project (tests/programs/consumer) on the library installed
# under PREFIX (in lib/, or in Debian's multiarch folder), once with find_package and once
# with pkg-config, and runs each program.
set -eu
prefix=$1 out=$2
source=$(cd "$(dirname "$0")/../programs/consumer" && pwd)
fail() { echo "consumer: $*" >&2; exit 1; }
pc=$(find "$prefix/lib" -path '*/pkgconfig/dedive.pc' | head -n 1)
[ -n "$pc" ] || fail "no dedive.pc under $prefix/lib"
libdir=$(dirname "$(dirname "$pc")")
relative_libdir=${libdir#"$prefix"/}
rm -rf "$out"
mkdir -p "$out"
{
  cmake -S "$source" -B "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$out/cmake"
} >"$out/log" 2>&1 || { cat "$out/log"; fail "the CMake build failed"; }

# pkg-config from the package alone, none of the system's. Its flags are words that cannot
# hold a space, so it is given the package through a link at a plain path.
plain=$(mktemp -d /tmp/dedive-consumer.XXXXXXXX)
trap 'rm -rf -- "$plain"' EXIT
ln -s -- "$prefix" "$plain/prefix"
export PKG_CONFIG_LIBDIR="$plain/prefix/$relative_libdir/pkgconfig"
[ "$(pkg-config --modversion dedive)" = "$DEDIVE_VERSION" ] || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$out/pkg-config-consumer" "$source/consumer.c" \
  $(pkg-config --cflags --libs dedive) || fail "the pkg-config build failed"

text=consumer-$$
for program in "$out/cmake/consumer" "$out/cmake/consumer-static" "$out/pkg-config-consumer"; do
  said=$(LD_LIBRARY_PATH="$libdir" "$program" "$text") || fail "$program failed"
  [ "$said" = "consumer: VQ_KILL_EVENT_$text" ] || fail "$program said: $said"
done
# The shared builds use the package's library; the static one needs none at run time.
LD_LIBRARY_PATH="$libdir" ldd "$out/cmake/consumer" | grep -q "$libdir/libdedive.so.0" ||
  fail "consumer does not use the package's libdedive.so.0"
if ldd "$out/cmake/consumer-static" | grep -q dedive; then
  fail "consumer-static needs a dedive library at run time"
fi
echo "consumer: built with find_package and pkg-config, and run"
