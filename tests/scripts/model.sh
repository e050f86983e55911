#!/bin/sh
# MODEL WORK [-DSETTING...] FAULT...: checks the Promela model with Spin, exhaustively, with
# the settings given (which processes it runs): no property may be violated in the model as
# built, and with each past fault put back (-DFAULT) Spin must find a counterexample, which
# names the property it breaks, so that the model is shown able to fail. Says the states and
# the time of each run.
set -eu
model=$1 work=$2
shift 2
settings=
while [ $# -gt 0 ] && [ "${1#-D}" != "$1" ]; do
  settings="$settings $1"
  shift
done
rm -rf "$work"
mkdir -p "$work"
cp "$model" "$work/model.pml"
cd "$work"
fail() { echo "model: $*" >&2; exit 1; }
verify() {
  # shellcheck disable=SC2086: each setting is a word of its own
  spin -a $settings "$@" model.pml >spin.log 2>&1 || { cat spin.log; fail "spin cannot read the model"; }
  # COLLAPSE keeps every state, compressed: the search stays exhaustive.
  cc -O2 -w -DSAFETY -DCOLLAPSE -o pan pan.c || fail "pan does not build"
  ./pan -m200000 >pan.log 2>&1 || true
  grep -q 'Full statespace search' pan.log || { cat pan.log; fail "the search did not run"; }
  if grep -q 'Search not completed\|max search depth too small' pan.log &&
    ! grep -q 'errors: [1-9]' pan.log; then
    cat pan.log
    fail "the search was cut short"
  fi
}
verify
grep -q 'errors: 0' pan.log || {
  # shellcheck disable=SC2086
  spin -t $settings model.pml | grep 'property violated' || cat pan.log
  fail "the model as built violates a property"
}
states=$(sed -n 's/^ *\([0-9]*\) states, stored.*/\1/p' pan.log)
seconds=$(sed -n 's/^pan: elapsed time \([0-9.]*\) seconds/\1/p' pan.log)
echo "model:$settings as built, no property violated: $states states, $seconds s"
for fault in "$@"; do
  verify "-D$fault"
  grep -q 'errors: [1-9]' pan.log || fail "$fault put back: Spin found no counterexample"
  # shellcheck disable=SC2086
  property=$(spin -t $settings "-D$fault" model.pml | sed -n 's/^ *property violated: *\(.*[^ ]\) *$/\1/p' |
    tr -s ' ')
  [ -n "$property" ] || fail "$fault put back: the counterexample names no property"
  echo "model: $fault put back: counterexample, $property"
done
