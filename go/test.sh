#!/bin/sh
# build OUT: builds the package's programs into OUT (the conformance adapters, the example
#   server, natively and for Windows, and the Windows test binary).
# check OUT NATIVE_DIR: gofmt and go vet (Linux, Windows, macOS, FreeBSD), go test and
#   go test -race against NATIVE_DIR's command and sample target, and README.md's code
#   built as a user's module would build it.
# windows OUT WINDOWS_DIR: the Windows test binary under Wine (DEDIVE_LAUNCHER), against
#   WINDOWS_DIR's command and sample target.
# No module is downloaded (GOPROXY=off), and the build cache is OUT's own.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
mkdir -p "$2"
out=$(cd "$2" && pwd)
dir=
[ $# -lt 3 ] || dir=$(cd "$3" && pwd)
export GOPROXY=off GOFLAGS=-buildvcs=false GOCACHE="$out/cache" GOTMPDIR= CGO_ENABLED=0
cd "$here"
case $mode in
  build)
    go build -o "$out/" ./internal/conformance/target ./internal/conformance/sender \
      ./examples/stoppable-server
    GOOS=windows go build -o "$out/" ./internal/conformance/target ./internal/conformance/sender
    GOOS=windows go test -c -o "$out/dedive.test.exe" .
    ;;
  check)
    native=$dir
    unformatted=$(gofmt -l .)
    [ -z "$unformatted" ] || { echo "go: not gofmt'ed: $unformatted" >&2; exit 1; }
    for os in linux windows darwin freebsd; do
      GOOS=$os go vet ./...
    done
    export DEDIVE_COMMAND="$native/dedive" DEDIVE_SAMPLE_TARGET="$native/dedive-target"
    export DEDIVE_GO_EXAMPLE_SERVER="$out/stoppable-server" DEDIVE_GO_TARGET="$out/target"
    go test -count=1 ./...
    # The race detector needs cgo.
    CGO_ENABLED=1 go test -race -count=1 ./...
    # Each Go block of the README is a program of a user's module of its own.
    rm -rf "$out/readme"
    awk -v out="$out/readme" '
      /^```go$/ { n++; dir = out "/" n; system("mkdir -p " dir); file = dir "/main.go"; on = 1; next }
      /^```$/ && on { on = 0; close(file); next }
      on { print > file }' README.md
    blocks=$(ls "$out/readme" | wc -l)
    [ "$blocks" -ge 3 ] || { echo "go: README.md has $blocks Go blocks" >&2; exit 1; }
    for dir in "$out"/readme/*; do
      printf 'module readme\n\ngo 1.19\n\nrequire dedive v0.0.0\n\nreplace dedive => %s\n' "$here" \
        >"$dir/go.mod"
      (cd "$dir" && go vet . && go build -o /dev/null .)
    done
    ;;
  windows)
    windows=$dir
    # shellcheck disable=SC2086
    DEDIVE_COMMAND="$windows/dedive.exe" DEDIVE_SAMPLE_TARGET="$windows/dedive-target.exe" \
      ${DEDIVE_LAUNCHER:-} "$out/dedive.test.exe" -test.count=1 -test.v >"$out/windows.log" 2>&1 ||
      { tr -d '\r' <"$out/windows.log"; exit 1; }
    tr -d '\r' <"$out/windows.log" | grep -E '^(--- |ok|PASS|FAIL)'
    tr -d '\r' <"$out/windows.log" | grep -qx PASS
    ;;
  *)
    echo "usage: test.sh build|check|windows OUT [DIR]" >&2
    exit 2
    ;;
esac
