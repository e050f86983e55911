#!/bin/sh
# OBJDUMP FILE [DLL...]: fails unless the executable or DLL imports only KERNEL32, a C
# runtime that every Windows has, and the other system DLLs named.
set -eu
objdump=$1 file=$2
shift 2
allowed=$(echo "kernel32.dll msvcrt.dll ucrtbase.dll $*" | tr '[:upper:]' '[:lower:]')
dlls=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$file imports:" $dlls
[ -n "$dlls" ] || { echo "no imports found"; exit 1; }
for dll in $dlls; do
  lower=$(echo "$dll" | tr '[:upper:]' '[:lower:]')
  case $lower in
    api-ms-win-crt-*.dll) continue ;;
  esac
  case " $allowed " in
    *" $lower "*) ;;
    *) echo "unexpected import: $dll"; exit 1 ;;
  esac
done
