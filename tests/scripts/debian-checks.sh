#!/bin/sh
# DEB...: Debian's own checks of the .debs: lintian has nothing to say of any of them (no
# error, no warning), and hardening-check passes on every ELF file they hold.
set -eu
fail() { echo "debian checks: $*" >&2; exit 1; }
# lintian says on its standard error that it runs as root; its findings go to its output.
findings=$(lintian --fail-on error,warning --no-tag-display-limit "$@" 2>/dev/null) ||
  fail "lintian failed: $findings"
[ -z "$findings" ] || fail "lintian: $findings"
echo "lintian: nothing to say of $*"

tree=$(mktemp -d)
trap 'rm -rf -- "$tree"' EXIT
for deb in "$@"; do
  dpkg-deb -x "$deb" "$tree"
done
sh "$(dirname "$0")/hardening.sh" "$tree"
