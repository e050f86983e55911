#!/usr/bin/env bash
# SOURCE: the demo, sent SIGTERM at the very moment it has started its target, but before it
# knows the target's process (strace makes each fork of the demo's shell return a second
# late), still ends that target and leaves none of its events.
set -u
source=$1
work=$(mktemp -d)
seen=
cleanup() {
  [ -z "$seen" ] || kill -KILL "$seen" 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "demo signalled at its start: $*"; cat "$work/log"; exit 1; }
folder=/tmp
[ "$(uname -s)" != Linux ] || folder=/dev/shm

# Built by a first, whole run.
"$source/scripts/demo" >"$work/log" 2>&1 </dev/null || fail "the demo failed on its own"

env --default-signal=INT,TERM,HUP strace -o /dev/null -e trace=clone,clone3 \
  -e inject=clone:delay_exit=1000000 -e inject=clone3:delay_exit=1000000 \
  "$source/scripts/demo" >"$work/log" 2>&1 </dev/null &
tracer=$!
demo=
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$tracer" 2>/dev/null; do
  [ -n "$demo" ] || demo=$(pgrep -P "$tracer" | head -n 1)
  if [ -n "$demo" ]; then
    seen=$(pgrep -x -P "$demo" dedive-target | head -n 1)
    [ -z "$seen" ] || break
  fi
  sleep 0.01
done
[ -n "$seen" ] || fail "its target never started"
kill -TERM "$demo"
wait "$tracer"
for _ in $(seq 150); do
  kill -0 "$seen" 2>/dev/null || break
  sleep 0.02
done
! kill -0 "$seen" 2>/dev/null || fail "its target $seen was left running"
seen=
for base in VQ_KILL_EVENT VQ_INTERRUPT_EVENT; do
  [ ! -e "$folder/event.${base}_$demo" ] || fail "its $base was left"
done
echo "demo signalled at its start: it ended its target and left nothing"
