#!/bin/sh
# deb|zip BUILD_DIR OUT VERSION: makes the release packages of that build with cpack (deb:
# the .debs dedive, libdedive0 and libdedive-dev; zip: the zip), unpacks them into
# OUT/root, and checks what each package must hold; the .debs also as Debian does, with
# lintian and hardening-check.
set -eu
kind=$1 build=$2 out=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/cpack" "$out/unpacked"
case $kind in
  deb) generator=DEB ;;
  zip) generator=ZIP ;;
esac
cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
fail() { echo "$kind package: $*" >&2; exit 1; }

case $kind in
  deb)
    command=$out/cpack/dedive_${version}_amd64.deb
    library=$out/cpack/libdedive0_${version}_amd64.deb
    dev=$out/cpack/libdedive-dev_${version}_amd64.deb
    for package in "$command" "$library" "$dev"; do
      dpkg-deb -I "$package"
      dpkg-deb -x "$package" "$out/root"
      [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "$package: version is not $version"
    done
    [ "$(dpkg-deb -f "$command" Section)" = utils ] || fail "dedive: section is not utils"
    [ "$(dpkg-deb -f "$library" Section)" = libs ] || fail "libdedive0: section is not libs"
    # The command stands alone; the development files go with exactly their library.
    dpkg-deb -f "$command" Depends | grep -Eq '^libc6 \(>= [0-9.]+\)$' ||
      fail "dedive: depends on $(dpkg-deb -f "$command" Depends)"
    dpkg-deb -f "$library" Depends | grep -Eq '^libc6 \(>= [0-9.]+\)$' ||
      fail "libdedive0: depends on $(dpkg-deb -f "$library" Depends)"
    [ "$(dpkg-deb -f "$dev" Depends)" = "libdedive0 (= $version)" ] ||
      fail "libdedive-dev: not on libdedive0 (= $version)"
    [ "$(dpkg-deb -I "$library" shlibs)" = "libdedive 0 libdedive0 (>= $version)" ] ||
      fail "libdedive0: no shlibs file"
    [ "$(dpkg-deb -I "$library" triggers)" = "activate-noawait ldconfig" ] ||
      fail "libdedive0: no ldconfig trigger"
    triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    dpkg-deb -c "$library" | grep -q "usr/lib/$triplet/libdedive.so.0 -> " ||
      fail "no shared library in libdedive0"
    if dpkg-deb -c "$command" | grep -q 'libdedive'; then
      fail "dedive holds the library"
    fi
    for file in include/dedive/common.h include/dedive/target.h include/dedive/sender.h \
      lib/$triplet/libdedive.a lib/$triplet/libdedive.so lib/$triplet/cmake/dedive/dediveConfig.cmake \
      lib/$triplet/pkgconfig/dedive.pc; do
      dpkg-deb -c "$dev" | grep -Eq "usr/$file( -> .*)?\$" || fail "no $file in libdedive-dev"
    done
    for package in dedive libdedive0 libdedive-dev; do
      for file in copyright changelog.gz; do
        [ -f "$out/root/usr/share/doc/$package/$file" ] || fail "no $file in $package"
      done
    done
    for file in bin/dedive bin/dedive-conformance; do
      [ -x "$out/root/usr/$file" ] || fail "no usr/$file"
    done
    [ -f "$out/root/usr/share/doc/dedive/protocol.md" ] || fail "no protocol.md in dedive"
    sh "$here/man-pages.sh" "$out/root/usr/share/man" || fail "the man pages are not as they should be"
    dpkg-deb -c "$dev" | grep -q 'usr/share/man/man3/libdedive.3.gz$' ||
      fail "the library's reference is not in libdedive-dev"
    sh "$here/debian-checks.sh" "$command" "$library" "$dev" || fail "Debian's checks failed"
    ;;
  zip)
    zip=$(ls "$out"/cpack/*.zip)
    (cd "$out/unpacked" && cmake -E tar xf "$zip")
    mv "$out"/unpacked/* "$out/root"
    for file in bin/dedive.exe bin/dedive-conformance.exe doc/protocol.md bin/libdedive.dll \
      lib/libdedive.dll.a lib/libdedive.def lib/libdedive.a include/dedive/common.h include/dedive/target.h include/dedive/sender.h \
      lib/cmake/dedive/dediveConfig.cmake README.md CHANGELOG.md LICENSE; do
      [ -f "$out/root/$file" ] || fail "no $file"
    done
    ;;
esac
find "$out/root" -type f | sort
