#!/bin/sh
# BUILD_DIR: names each test of that build's last ctest run that skipped, and why, as its
# own output said: a skip is a case not checked here, and the summary says so.
set -eu
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  / Skipped$/ && /:[0-9]+: Skipped$/ { getline why; reason = why }
  /^\[  SKIPPED \] / && !/ tests?, listed below:/ && !/^\[  SKIPPED \] [0-9]+ test/ {
    name = $4
    if (!(name in seen)) { seen[name] = 1; printf "skipped: %s: %s\n", name, reason; count++ }
  }
  END { printf "%d skipped\n", count + 0 }
' "$log"
