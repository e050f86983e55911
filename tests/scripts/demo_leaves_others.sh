#!/usr/bin/env bash
# SOURCE: another live target holds the instance text that the demo is about to use (its
# process ID, known before the demo starts): the demo's own target is refused and the demo
# fails, but the other target's events are left as they were, and reachable.
set -u
source=$1
folder=/tmp
[ "$(uname -s)" != Linux ] || folder=/dev/shm
work=$(mktemp -d)
other=
cleanup() {
  [ -z "$other" ] || kill -KILL "$other" 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "demo beside another target: $*"; cat "$work/log"; exit 1; }

# Built by a first, whole run.
"$source/scripts/demo" >"$work/log" 2>&1 </dev/null || fail "the demo failed on its own"
bin=$source/build/demo

mkfifo "$work/gate"
bash -c 'read -r _ <"$1"; exec "$2/scripts/demo"' gate "$work/gate" "$source" \
  >"$work/log" 2>&1 </dev/null &
demo=$!
"$bin/dedive-target" "$demo" >/dev/null &
other=$!
for _ in $(seq 200); do
  [ -p "$folder/event.VQ_INTERRUPT_EVENT_$demo" ] && break
  sleep 0.05
done
[ -p "$folder/event.VQ_INTERRUPT_EVENT_$demo" ] || fail "the other target did not start"
echo go >"$work/gate"
status=0
wait "$demo" || status=$?
[ "$status" -ne 0 ] || fail "the demo succeeded with another target on its text"
for base in VQ_KILL_EVENT VQ_INTERRUPT_EVENT; do
  [ -p "$folder/event.${base}_$demo" ] || fail "the demo removed the other target's $base"
done
"$bin/dedive" 9 "$demo" || fail "the other target is no longer reachable"
status=0
wait "$other" || status=$?
other=
[ "$status" -eq 0 ] || fail "the other target ended with status $status"
echo "demo beside another target: it failed, and left the other target's events alone"
