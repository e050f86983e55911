#!/bin/sh
# INCLUDE LIBRARY WORK DOCUMENT...: compiles and links each C example (a ```c block) of the
# documents against the library's headers and static library, as a reader who copies it
# would: a whole program as it stands, a fragment (no main) as the body of a function, its
# #include lines above it. An example that does not build is a fault of the document.
set -eu
include=$1 library=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
count=0
for document in "$@"; do
  awk -v out="$work/example" -v name="$(basename "$document")" '
    /^```c$/ { n++; file = out "-" name "-" n ".c"; on = 1; next }
    /^```$/ && on { on = 0; close(file); next }
    on { print > file }
  ' "$document"
done
for example in "$work"/example-*.c; do
  [ -e "$example" ] || continue
  fragment=
  if ! grep -q 'main(' "$example"; then
    fragment="-Wno-unused-variable -Wno-unused-but-set-variable"
    { grep '^#include' "$example"; echo 'int main(void) {'; grep -v '^#include' "$example";
      echo 'return 0; }'; } >"$example.whole" && mv -- "$example.whole" "$example"
  fi
  # shellcheck disable=SC2086
  ${CC:-cc} -std=c99 -Wall -Wextra -Werror $fragment -DDEDIVE_STATIC -I "$include" "$example" "$library" \
    -pthread -o "${example%.c}" || { echo "doc code: $example does not build" >&2; exit 1; }
  count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "doc code: no example found in $*" >&2; exit 1; }
echo "doc code: $count examples build"
