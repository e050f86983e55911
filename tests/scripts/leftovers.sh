#!/bin/sh
# Removes what test runs of this user left behind when they were killed: event files
# and scratch folders whose names end in "-dtest", a test process's ID and a count,
# once that process has ended. Another run's, still going, are left alone.
for path in /dev/shm/event.* /dev/shm/event-lock.* /tmp/event.* /tmp/event-lock.* \
  /tmp/dedive-scratch*; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  [ -O "$path" ] || continue
  pid=$(printf '%s\n' "$path" | sed -n 's/.*-dtest\([0-9][0-9]*\)-[0-9][0-9]*$/\1/p')
  [ -n "$pid" ] || continue
  kill -0 "$pid" 2>/dev/null && continue
  rm -rf -- "$path"
done
# The lock file of earlier versions of the suite, an empty file of this user's.
old_lock=/tmp/dedive-tests-bare-names.lock
if [ -f "$old_lock" ] && [ ! -L "$old_lock" ] && [ -O "$old_lock" ] && [ ! -s "$old_lock" ]; then
  rm -f -- "$old_lock"
fi
