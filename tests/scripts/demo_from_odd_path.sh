#!/bin/sh
# SOURCE: a clone of the checkout in a folder whose path holds a space, quotes, parentheses
# and a "$" runs the demo as any other does: no character of a path may change what a command
# does (a double quote is left out: CMake itself cannot build in such a folder).
set -eu
source=$1
parent=$(mktemp -d)
trap 'rm -rf -- "$parent"' EXIT
clone="$parent/a 'b' (\$x)/dedive"
mkdir -p -- "$(dirname -- "$clone")"
git clone -q -- "$source" "$clone"
# The working tree as it is, not only its last commit.
(cd -- "$source" && git ls-files -z --cached --others --exclude-standard) |
  (cd -- "$source" && xargs -0 cp --parents -t "$clone" --)
"$clone/scripts/demo" >"$parent/log" 2>&1 </dev/null ||
  { cat "$parent/log"; echo "demo from $clone: it failed" >&2; exit 1; }
grep -q 'target says: kill event set' "$parent/log" ||
  { cat "$parent/log"; echo "demo from $clone: its target was not killed" >&2; exit 1; }
echo "demo from $clone: it ran"
