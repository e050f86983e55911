#!/usr/bin/env bash
# SOURCE: runs the checkout's scripts/demo and stops it by SIGTERM, SIGINT and SIGHUP while
# its sample target runs; fails unless the demo ends that target and leaves none of its
# events. The demo is built by a first, whole run; then each run is frozen (SIGSTOP) the
# moment its target's event appears, so that it is sure to be caught mid-way, signalled,
# and let go.
set -u
source=$1
log=$(mktemp)
failures=0
demo=
cleanup() {
  [ -z "$demo" ] || pkill -KILL -f "dedive-target $demo\$" 2>/dev/null
  rm -f -- "$log"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

target_of() { pgrep -f "dedive-target $1\$"; }

if ! "$source/scripts/demo" >"$log" 2>&1 </dev/null; then
  echo "the demo failed on its own"
  cat "$log"
  exit 1
fi

for stop_signal in TERM INT HUP; do
  caught=
  for _ in 1 2 3 4 5; do
    # A background job of a shell ignores SIGINT unless told otherwise.
    env --default-signal=INT,TERM,HUP "$source/scripts/demo" >"$log" 2>&1 </dev/null &
    demo=$!
    # Without a pause: the demo needs a few milliseconds from here to its end.
    deadline=$((SECONDS + 60))
    while [ ! -p "/dev/shm/event.VQ_KILL_EVENT_$demo" ] && [ "$SECONDS" -lt "$deadline" ]; do
      :
    done
    kill -STOP "$demo" 2>/dev/null
    if target_of "$demo" >/dev/null; then
      caught=yes
      break
    fi
    kill -CONT "$demo" 2>/dev/null
    wait "$demo"
  done
  if [ -z "$caught" ]; then
    echo "SIG$stop_signal: the demo was never caught while its target ran"
    cat "$log"
    failures=$((failures + 1))
    continue
  fi
  kill "-$stop_signal" "$demo"
  kill -CONT "$demo"
  wait "$demo"
  status=$?
  left=$(target_of "$demo")
  names=$(ls /dev/shm/event.VQ_KILL_EVENT_"$demo" /dev/shm/event.VQ_INTERRUPT_EVENT_"$demo" \
    /dev/shm/event-lock.VQ_KILL_EVENT_"$demo" 2>/dev/null)
  if [ -n "$left$names" ] || [ "$status" -eq 0 ]; then
    echo "SIG$stop_signal: the demo ended with status $status, left processes: ${left:-none}, names: ${names:-none}"
    cat "$log"
    failures=$((failures + 1))
  else
    echo "SIG$stop_signal: the demo ended with status $status and left nothing"
  fi
  pkill -KILL -f "dedive-target $demo\$" 2>/dev/null
  rm -f -- /dev/shm/event.VQ_KILL_EVENT_"$demo" /dev/shm/event.VQ_INTERRUPT_EVENT_"$demo" \
    /dev/shm/event-lock.VQ_KILL_EVENT_"$demo"
done
[ "$failures" -eq 0 ]
