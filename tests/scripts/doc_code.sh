#!/bin/sh
# INCLUDE LIBRARY WORK DOCUMENT...: compiles and links each C example (a ```c block) of the
# documents against the library's headers and static library, as a reader who copies it
# would: a whole program as it stands, a fragment (no main) as the body of a function, its
# #include lines above it. An example that does not build is a fault of the document.
#
# --commands SOURCE WORK DOCUMENT...: runs each ```sh block of the documents (paths in
# SOURCE), as a reader who copies it would: in a copy of SOURCE without its build/, one
# document after another in the same folder, DIR standing for a folder of the test's own;
# a command that fails is a fault of the document. A block that cannot run here (it is the
# test command itself, or names a release's VERSION) follows a line
# "<!-- run by NAME, ... -->", each NAME a CTest test, a GoogleTest Suite.Test or a file of
# SOURCE that runs it; a block with such a word and no such line is a fault too.
set -eu

# Writes each block of the info string $1 of each document into
# $work/example-I-NAME-N.$2 (I: the document's place in the list),
# with the line before it in the same name with ".before" added.
extract() {
  info=$1 suffix=$2 index=0
  shift 2
  for document in "$@"; do
    index=$((index + 1))
    awk -v out="$work/example-$index" -v name="$(basename "$document")" -v info="$info" \
      -v suffix="$suffix" '
      $0 == "```" info { n++; file = out "-" name "-" n "." suffix; on = 1
                         print previous > (file ".before"); close(file ".before"); next }
      /^```$/ && on { on = 0; close(file); next }
      on { print > file }
      { previous = $0 }
    ' "$document"
  done
}

if [ "$1" = --commands ]; then
  source=$(cd "$2" && pwd) work=$3
  shift 3
  rm -rf "$work"
  mkdir -p "$work/source" "$work/dir"
  (cd "$source" && tar --exclude=./build --exclude=./.git -cf - .) | tar -C "$work/source" -xf -
  documents=
  for document in "$@"; do
    documents="$documents $source/$document"
  done
  # shellcheck disable=SC2086
  extract sh sh $documents
  count=0 elsewhere=0
  for block in $(ls "$work"/example-*.sh 2>/dev/null | sort -V); do
    before=$(cat "$block.before")
    case $before in
      "<!-- run by "*" -->")
        names=${before#<!-- run by }
        for name in $(echo "${names% -->}" | tr ',' ' '); do
          suite=${name%%.*} test=${name#*.}
          [ -e "$source/$name" ] ||
            grep -rqs "add_test(NAME $name\$\|add_test(NAME $name " "$source" --include=CMakeLists.txt ||
            grep -rqsE "TEST(_P)?\\($suite, $test\\)" "$source/tests/suites" ||
            { echo "doc commands: $block: no test or file $name runs it" >&2; exit 1; }
        done
        elsewhere=$((elsewhere + 1))
        continue ;;
    esac
    if grep -qw 'VERSION\|REPOSITORY\|COMMIT' "$block"; then
      echo "doc commands: $block names what only a release has, without saying what runs it:" >&2
      cat "$block" >&2
      exit 1
    fi
    sed "s|\\bDIR\\b|$work/dir|g" "$block" >"$block.run"
    echo "doc commands: running $(basename "$block")" >&2
    (cd "$work/source" && sh -eux "$block.run") ||
      { echo "doc commands: $block fails:" >&2; cat "$block" >&2; exit 1; }
    count=$((count + 1))
  done
  [ "$count" -gt 0 ] || { echo "doc commands: no command found in $*" >&2; exit 1; }
  echo "doc commands: $count blocks run, $elsewhere run by the tests they name"
  exit 0
fi

include=$1 library=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
count=0
extract c c "$@"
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
