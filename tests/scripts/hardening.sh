#!/bin/sh
# ROOT: fails unless hardening-check passes on every ELF file under ROOT.
#
# Two of hardening-check's tests cannot pass on Debian 12 whatever the flags, and are read
# here another way:
# - Control flow integrity looks for the IBT and SHSTK property, which the linker keeps
#   only when every object has it, and Debian 12's C start files (crti.o) have none: Debian's
#   own /bin/ls fails it too.
# - Fortify Source, for dedive alone: its one memcpy copies what the compiler proves to fit,
#   and so is compiled as plain memcpy, never __memcpy_chk, which hardening-check takes for
#   an unprotected call; the library shows the protected calls of the same build.
# And one that cannot see into a static program: Stack protected looks for
# __stack_chk_fail among the symbols, which a stripped static program has none of.
# The stripped programs here cannot show either of these for the project's own code, since
# the C runtime's functions carry endbr64 and canary loads whatever the project's flags:
# own_code_hardening.sh checks the project's own functions in the unstripped build instead.
set -eu
root=$1
found=0
for file in $(find "$root" -type f | sort); do
  file "$file" | grep -q ': ELF ' || continue
  found=$((found + 1))
  options=--nocfprotection
  case $file in
    */bin/dedive) options="$options --nofortify" ;;
  esac
  static=false
  readelf -d "$file" | grep -q '(NEEDED)' || static=true
  if $static; then
    options="$options --nostackprotector"
  fi
  # shellcheck disable=SC2086
  hardening-check $options "$file" || { echo "hardening: $file fails" >&2; exit 1; }
done
[ "$found" -gt 0 ] || { echo "hardening: no ELF file under $root" >&2; exit 1; }
echo "hardening: $found ELF files pass"
