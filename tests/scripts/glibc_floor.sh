#!/bin/sh
# FLOOR ELF...: fails unless each dynamically linked ELF needs no GNU C library version above
# FLOOR (as 2.34), read from its version needs as auditwheel reads them: the documents name
# that floor, and a new call must not raise it unseen.
set -eu
floor=$1
shift
for elf in "$@"; do
  highest=$(objdump -T "$elf" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
  [ -n "$highest" ] || { echo "glibc floor: $elf needs no GNU C library version" >&2; exit 1; }
  if [ "$(printf '%s\n%s\n' "$highest" "$floor" | sort -V | tail -n 1)" != "$floor" ]; then
    echo "glibc floor: $elf needs GLIBC_$highest, above the documented $floor" >&2
    objdump -T "$elf" | grep "GLIBC_$highest" >&2
    exit 1
  fi
  echo "glibc floor: $elf needs at most GLIBC_$highest (documented: $floor)"
done
