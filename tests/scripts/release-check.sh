#!/bin/sh
# DIR VERSION: checks the artifacts that scripts/release wrote into DIR as a user and
# Debian would: the .debs with lintian and hardening-check; the tarball's layout (a
# relocatable lib/, a statically linked dedive), its ELF files with hardening-check, and a
# consumer project built on it; the wheels, the Go module and the Node package as their
# users install them.
set -eu
dir=$(cd "$1" && pwd) version=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "release check: $*" >&2; exit 1; }
sh "$here/debian-checks.sh" "$dir/dedive_${version}_amd64.deb" "$dir/libdedive0_${version}_amd64.deb" \
  "$dir/libdedive-dev_${version}_amd64.deb" || fail "the .debs fail Debian's checks"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
tarball=$dir/dedive-$version-Linux.tar.gz
tar xzf "$tarball" -C "$work"
root=$work/dedive-$version-Linux
sh "$here/man-pages.sh" "$root/share/man" || fail "the tarball's man pages are not as they should be"
for file in bin/dedive bin/dedive-conformance share/man/man1/dedive.1.gz \
  share/man/man1/dedive-conformance.1.gz share/doc/dedive/LICENSE share/doc/dedive/protocol.md \
  share/doc/dedive/CHANGELOG.md include/dedive/common.h include/dedive/target.h \
  include/dedive/sender.h lib/libdedive.so.0 lib/libdedive.a lib/pkgconfig/dedive.pc \
  lib/cmake/dedive/dediveConfig.cmake; do
  [ -e "$root/$file" ] || fail "no $file in $tarball"
done
# The README's table of a release's files names what each of them holds beside the command:
# the kit, its man page, the protocol.
readme=$root/share/doc/dedive/README.md
for artifact_and_file in "dedive-VERSION-Linux.tar.gz:bin/dedive-conformance" \
  "dedive-VERSION-Linux.tar.gz:dedive-conformance(1)" "dedive-VERSION-Linux.tar.gz:protocol.md" \
  "dedive-VERSION-win64.zip:bin/dedive-conformance.exe" "dedive-VERSION-win64.zip:protocol.md" \
  "dedive_VERSION_amd64.deb:/usr/bin/dedive-conformance" \
  "dedive_VERSION_amd64.deb:dedive-conformance(1)" "dedive_VERSION_amd64.deb:protocol.md"; do
  artifact=${artifact_and_file%%:*} file=${artifact_and_file#*:}
  grep "^| \`$artifact\` |" "$readme" | grep -qF -- "$file" ||
    fail "README.md's row of $artifact does not name $file"
done
for file in usr/bin/dedive-conformance usr/share/man/man1/dedive-conformance.1.gz \
  usr/share/doc/dedive/protocol.md; do
  dpkg-deb -c "$dir/dedive_${version}_amd64.deb" | grep -q " \./$file\$" ||
    fail "no $file in dedive_${version}_amd64.deb"
done
if readelf -l "$root/bin/dedive" | grep -q 'Requesting program interpreter'; then
  fail "the tarball's dedive is not statically linked"
fi
sh "$here/hardening.sh" "$root" || fail "the tarball's programs are not hardened"
DEDIVE_VERSION=$version sh "$here/consumer.sh" "$root" "$work/consumer" ||
  fail "a consumer project does not build on the tarball"
# The Linux wheel installs offline into a fresh virtual environment, and works there.
python=${DEDIVE_TEST_PYTHON:-/usr/bin/python3}
"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index "$dir/dedive-$version-py3-none-linux_x86_64.whl" ||
  fail "the wheel does not install offline"
(cd "$work" && "$work/venv/bin/python" -c '
import dedive, os, sys
text = f"release-check-dtest{os.getpid()}-0"
with dedive.Target(text) as target:
    dedive.send(dedive.KILL, text)
    sys.exit(0 if target.take() is dedive.KILL else 1)') || fail "the installed wheel does not work"
unzip -l "$dir/dedive-$version-py3-none-win_amd64.whl" | grep -q ' dedive/libdedive.dll$' ||
  fail "no DLL in the Windows wheel"
# The Go module's zip: a user's module builds on it, offline, with the replace line that the
# zip's README gives, unzipped where it says; and the README links to nothing outside the zip.
unzip -q "$dir/dedive-go-$version.zip" -d "$work/go"
module=$work/go/dedive@v$version
[ -f "$module/go.mod" ] || fail "no dedive@v$version/go.mod in the Go module's zip"
if grep -n '](\.\./' "$module/README.md"; then
  fail "the Go module's README links outside its zip"
fi
replace=$(grep '^replace dedive => \.\./dedive@vVERSION$' "$module/README.md" | sed "s/VERSION/$version/")
[ -n "$replace" ] || fail "the Go module's README gives no replace line for its zip"
mkdir "$work/go/go-user"
printf 'module user\n\ngo 1.19\n\nrequire dedive v0.0.0\n\n%s\n' "$replace" >"$work/go/go-user/go.mod"
printf 'package main\n\nimport "dedive"\n\nfunc main() { _ = dedive.Send(dedive.Kill, "x") }\n' \
  >"$work/go/go-user/main.go"
(cd "$work/go/go-user" && GOPROXY=off GOFLAGS=-buildvcs=false GOCACHE="$work/go-cache" go build -o /dev/null .) ||
  fail "a Go module does not build on the Go module's zip"
# The Node package: it installs offline with no script run, holds both addons, and its
# target and sender meet.
mkdir "$work/node-user"
echo '{"private": true}' >"$work/node-user/package.json"
(cd "$work/node-user" && npm install --offline --no-audit --no-fund --no-package-lock \
  "$dir/dedive-node-$version.tgz" >/dev/null 2>&1) || fail "the Node package does not install"
for platform in linux-x64 win32-x64; do
  [ -f "$work/node-user/node_modules/dedive/prebuilds/$platform/dedive.node" ] ||
    fail "no $platform addon in the Node package"
done
(cd "$work/node-user" && node -e '
  const dedive = require("dedive");
  const text = `release-check-dtest${process.pid}-0`;
  const target = dedive.listen(text);
  target.on("request", (request) => { target.close(); process.exitCode = request === "kill" ? 0 : 1; });
  dedive.send("kill", text);') || fail "the installed Node package does not work"
echo "release check: the .debs, the tarball, the wheels, the Go module and the Node package pass"
