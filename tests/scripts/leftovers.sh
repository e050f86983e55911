#!/bin/sh
# [--report]: what test runs of this user left behind: event files, lock files and scratch
# folders whose names end in "-dtest", a test process's ID and a count, once that process
# has ended. Another run's, still going, are left alone. Before the tests, what killed
# earlier runs left is removed; with --report, after them, what this run's tests left is
# named, and the run fails: a test that leaves its events behind has a leak to mend.
report=false
[ "${1:-}" != --report ] || report=true
left=0
for path in /dev/shm/event.* /dev/shm/event-lock.* /tmp/event.* /tmp/event-lock.* \
  /tmp/dedive-scratch*; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  [ -O "$path" ] || continue
  pid=$(printf '%s\n' "$path" | sed -n 's/.*-dtest\([0-9][0-9]*\)-[0-9][0-9]*$/\1/p')
  [ -n "$pid" ] || continue
  kill -0 "$pid" 2>/dev/null && continue
  if $report; then
    echo "left behind by a test: $path"
    left=$((left + 1))
  else
    rm -rf -- "$path"
  fi
done
# The lock file of earlier versions of the suite, an empty file of this user's.
old_lock=/tmp/dedive-tests-bare-names.lock
if [ -f "$old_lock" ] && [ ! -L "$old_lock" ] && [ -O "$old_lock" ] && [ ! -s "$old_lock" ]; then
  rm -f -- "$old_lock"
fi
[ "$left" -eq 0 ] || { echo "$left names left behind by the tests" >&2; exit 1; }
