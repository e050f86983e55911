#!/bin/sh
# EXPECT KIT MODE PROGRAM [ARG...]: runs `KIT MODE PROGRAM [ARG...]` (behind the words of
# DEDIVE_LAUNCHER, Wine for a Windows build, if set), and fails unless it found what EXPECT
# says: "pass" (no case failed), or "fail:CASE" (that case failed, since PROGRAM is broken in
# that way), or "fail:CASE=TEXT" (and its line says TEXT). Whatever the kit's cases left, killed or not (a broken
# target leaves its events), is removed: the names that carry the kit's process ID.
set -u
expect=$1 kit=$2
shift 2
out=$(mktemp)
kit_pid= running=
cleanup() {
  [ -z "$running" ] || kill "$running" 2>/dev/null
  for folder in /dev/shm /tmp; do
    for path in "$folder"/event.*conformance-"$kit_pid"-* "$folder"/event-lock.*conformance-"$kit_pid"-*; do
      [ -e "$path" ] || [ -L "$path" ] || continue
      [ -O "$path" ] && rm -rf -- "$path"
    done
  done
  rm -f -- "$out"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# shellcheck disable=SC2086
${DEDIVE_LAUNCHER:-} "$kit" "$@" >"$out" 2>&1 &
kit_pid=$! running=$!
wait "$kit_pid"
status=$?
running=
# A Windows build's lines end in CR LF.
tr -d '\r' <"$out" >"$out.lines" && mv -- "$out.lines" "$out"
cat "$out"
case $expect in
  pass)
    [ "$status" -eq 0 ] && grep -q '^[0-9]* passed, 0 failed, [0-9]* skipped$' "$out" ||
      { echo "conformance: expected every case to pass (status $status)" >&2; exit 1; } ;;
  fail:*)
    case_name=${expect#fail:} text=
    case $case_name in
      *=*) text=${case_name#*=} case_name=${case_name%%=*} ;;
    esac
    [ "$status" -eq 1 ] && grep "^FAIL $case_name: " "$out" | grep -qF -- "$text" ||
      { echo "conformance: expected the case $case_name to fail${text:+, saying \"$text\"} (status $status)" >&2
        exit 1; } ;;
  *)
    echo "conformance: unknown expectation $expect" >&2
    exit 2 ;;
esac
