#!/bin/sh
# OBJDUMP EXE: fails unless the executable imports only KERNEL32 and a C runtime that
# every Windows has.
set -eu
dlls=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$2 imports:" $dlls
[ -n "$dlls" ] || { echo "no imports found"; exit 1; }
for dll in $dlls; do
  case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) echo "unexpected import: $dll"; exit 1 ;;
  esac
done
