#!/bin/sh
# SOURCE: scripts/release, stopped by SIGTERM while its first build runs, ends that build's
# processes before it removes its folder: no process of the build is left, and the folder
# is gone, the moment the release has ended.
set -eu
source=$1
out=$(mktemp -d)
release=
cleanup() {
  [ -z "$release" ] || kill -KILL "$release" 2>/dev/null || true
  rm -rf -- "$out" "$out.log"
}
trap cleanup EXIT
fail() { echo "release stopped: $*" >&2; cat "$out.log" >&2; exit 1; }
before=$(ls -d /tmp/dedive-release.* 2>/dev/null | sort || true)
"$source/scripts/release" "$out" >"$out.log" 2>&1 &
release=$!
work=
tries=0
while [ -z "$work" ] || [ ! -e "$work/windows" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 600 ] || fail "its first build never started"
  kill -0 "$release" 2>/dev/null || fail "it ended before its first build"
  sleep 0.1
  work=$(ls -d /tmp/dedive-release.* 2>/dev/null | sort | comm -13 -- /dev/fd/3 - 3<<EOF2 | head -n 1
$before
EOF2
)
done
sleep 1  # into the build
kill -TERM "$release"
status=0
wait "$release" || status=$?
release=
[ "$status" -eq 143 ] || fail "it ended with status $status, not 143"
left=$(ps -eo pid=,args= | grep -F -- "$work" | grep -v grep || true)
[ -z "$left" ] || fail "processes of its build are left: $left"
[ ! -e "$work" ] || fail "its folder $work is left"
echo "release stopped: it ended its build and left no folder"
