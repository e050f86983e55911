#!/bin/sh
# HEADERS LIBRARY [OBJDUMP]: fails unless the shared library (a .so, or with OBJDUMP a
# DLL) exports exactly the functions that the headers in the folder HEADERS declare with
# DEDIVE_API.
set -eu
headers=$1 library=$2 objdump=${3:-}
declared=$(cat "$headers"/*.h | tr '\n' ' ' | grep -o 'DEDIVE_API [^(]*(' |
  sed 's/($//; s/.*[ *]//' | grep '^dedive_' | sort)
if [ -n "$objdump" ]; then
  exported=$("$objdump" -p "$library" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
else
  # Every kind of defined symbol: functions, data, weak and unique ones alike.
  exported=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
fi
echo "declared:" $declared
echo "exported:" $exported
[ -n "$declared" ] || { echo "no declarations found in $headers"; exit 1; }
[ "$declared" = "$exported" ] || { echo "the exports differ from the header"; exit 1; }
