#!/bin/sh
# deb|zip BUILD_DIR OUT VERSION: makes the release packages of that build with cpack
# (deb: the .debs dedive and dedive-dev, and the .tar.gz; zip: the zip), unpacks the
# .debs or the zip into OUT/root, and checks what each package must hold.
set -eu
kind=$1 build=$2 out=$3 version=$4
rm -rf "$out"
mkdir -p "$out/cpack" "$out/unpacked"
case $kind in
  deb) generator="DEB;TGZ" ;;
  zip) generator=ZIP ;;
esac
cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
fail() { echo "$kind package: $*" >&2; exit 1; }

case $kind in
  deb)
    deb=$out/cpack/dedive_${version}_amd64.deb
    dev=$out/cpack/dedive-dev_${version}_amd64.deb
    for package in "$deb" "$dev"; do
      dpkg-deb -I "$package"
      dpkg-deb -x "$package" "$out/root"
      [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "$package: version is not $version"
    done
    [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
    dpkg-deb -f "$deb" Depends | grep -q '^libc6 ' || fail "no dependency on libc6 found"
    [ "$(dpkg-deb -f "$dev" Depends)" = "dedive (= $version)" ] || fail "dedive-dev: not on dedive"
    dpkg-deb -c "$deb" | grep -q 'usr/lib/libdedive.so.0 -> ' || fail "no shared library"
    for file in include/dedive/common.h include/dedive/target.h include/dedive/sender.h lib/libdedive.a lib/libdedive.so \
      lib/cmake/dedive/dediveConfig.cmake lib/pkgconfig/dedive.pc; do
      dpkg-deb -c "$dev" | grep -Eq "usr/$file( -> .*)?\$" || fail "no $file in dedive-dev"
    done
    [ -x "$out/root/usr/bin/dedive" ] || fail "no usr/bin/dedive"
    man_page=$out/root/usr/share/man/man1/dedive.1.gz
    [ -f "$man_page" ] || fail "no man page"
    warnings=$(gzip -dc "$man_page" | groff -ww -z -man 2>&1)
    [ -z "$warnings" ] || fail "the man page does not render cleanly: $warnings"
    tarball=$(ls "$out"/cpack/*.tar.gz)
    for file in bin/dedive share/man/man1/dedive.1.gz share/doc/dedive/LICENSE \
      share/doc/dedive/CHANGELOG.md include/dedive/common.h include/dedive/target.h include/dedive/sender.h lib/libdedive.so.0 \
      lib/libdedive.a lib/pkgconfig/dedive.pc; do
      tar tzf "$tarball" | grep -q "^dedive-$version-[^/]*/$file\$" || fail "no $file in $tarball"
    done
    ;;
  zip)
    zip=$(ls "$out"/cpack/*.zip)
    (cd "$out/unpacked" && cmake -E tar xf "$zip")
    mv "$out"/unpacked/* "$out/root"
    for file in bin/dedive.exe bin/libdedive.dll lib/libdedive.dll.a \
      lib/libdedive.def lib/libdedive.a include/dedive/common.h include/dedive/target.h include/dedive/sender.h \
      lib/cmake/dedive/dediveConfig.cmake README.md CHANGELOG.md LICENSE; do
      [ -f "$out/root/$file" ] || fail "no $file"
    done
    ;;
esac
find "$out/root" -type f | sort
