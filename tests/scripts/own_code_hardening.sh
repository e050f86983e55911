#!/bin/sh
# PROGRAM SYMBOL [PROGRAM SYMBOL...]: fails unless each named function of the project's own,
# in an unstripped build, was compiled with control-flow protection (it begins with endbr64)
# and the strong stack protector (it loads the canary, %fs:0x28: each of these holds a
# buffer). The C runtime's own functions, which carry both whatever the project's flags,
# are not looked at.
set -eu
[ $(($# % 2)) -eq 0 ] && [ $# -gt 0 ] || { echo "usage: own_code_hardening.sh PROGRAM SYMBOL..." >&2; exit 2; }
while [ $# -gt 0 ]; do
  program=$1 symbol=$2
  shift 2
  code=$(objdump -d --no-show-raw-insn "$program" | awk -v name="<$symbol>:" '$2 == name { on = 1; next } on && /^$/ { exit } on')
  [ -n "$code" ] || { echo "hardening: no function $symbol in $program" >&2; exit 1; }
  first=$(printf '%s\n' "$code" | awk 'NF > 1 { print $2; exit }')
  [ "$first" = endbr64 ] ||
    { echo "hardening: $symbol in $program does not begin with endbr64 (-fcf-protection)" >&2; exit 1; }
  printf '%s\n' "$code" | grep -q '%fs:0x28' ||
    { echo "hardening: $symbol in $program loads no stack canary (-fstack-protector-strong)" >&2; exit 1; }
  echo "hardening: $symbol in $program has both"
done
