#!/bin/sh
# ROOT: fails unless hardening-check passes on every ELF file under ROOT, and its code was
# built with control-flow protection.
#
# Two of hardening-check's tests cannot pass on Debian 12 whatever the flags, and are read
# here another way:
# - Control flow integrity looks for the IBT and SHSTK property, which the linker keeps
#   only when every object has it, and Debian 12's C start files (crti.o) have none: Debian's
#   own /bin/ls fails it too. The code's own endbr64 instructions show -fcf-protection.
# - Fortify Source, for dedive alone: its one memcpy copies what the compiler proves to fit,
#   and so is compiled as plain memcpy, never __memcpy_chk, which hardening-check takes for
#   an unprotected call; the library shows the protected calls of the same build.
# And one that cannot see into a static program: Stack protected looks for
# __stack_chk_fail among the symbols, which a stripped static program has none of. Its code's
# loads of the stack canary (%fs:0x28) show the protection instead.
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
    objdump -d "$file" | grep -q '%fs:0x28' ||
      { echo "hardening: $file has no stack protector" >&2; exit 1; }
  fi
  # shellcheck disable=SC2086
  hardening-check $options "$file" || { echo "hardening: $file fails" >&2; exit 1; }
  objdump -d "$file" | grep -q endbr64 ||
    { echo "hardening: $file has no control-flow protection" >&2; exit 1; }
done
[ "$found" -gt 0 ] || { echo "hardening: no ELF file under $root" >&2; exit 1; }
echo "hardening: $found ELF files pass"
