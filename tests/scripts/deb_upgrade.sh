#!/bin/sh
# SOURCE NEW_DEBS WORK: the .debs of 0.2.0, built from that release's commit of SOURCE's
# history, installed into a dpkg root of their own, then this build's .debs over them as apt
# upgrades them: libdedive-dev takes over 0.2.0's headers from dedive-dev (Replaces) and
# breaks it (Breaks), which is deconfigured and then removed, as apt removes it. Every new
# package must end installed, the headers libdedive-dev's, and nothing left half done.
# Packages of the system (libc6) are not in that root: their dependencies are not asked for.
set -eu
source=$1 new=$2 work=$3
old_commit=0c3059f  # the last commit of 0.2.0
fail() { echo "deb upgrade: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/src" "$work/root/var/lib/dpkg/info" "$work/root/var/lib/dpkg/updates"
touch "$work/root/var/lib/dpkg/status"
git -C "$source" archive "$old_commit" | tar -x -C "$work/src" ||
  fail "the 0.2.0 commit is not in the history here"
{
  cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build "$work/build" -j "$(nproc)" &&
    cpack --config "$work/build/CPackConfig.cmake" -G DEB -B "$work/old"
} >"$work/old.log" 2>&1 || { cat "$work/old.log"; fail "0.2.0 does not build"; }
dpkg() { command dpkg --root="$work/root" --force-depends --force-script-chrootless "$@"; }
dpkg -i "$work"/old/*.deb >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the 0.2.0 packages do not install"; }
# dpkg alone leaves the broken dedive-dev unconfigured, and says so; apt removes it next.
dpkg -i --auto-deconfigure "$new"/*.deb >"$work/upgrade.log" 2>&1 || true
if grep -q 'trying to overwrite' "$work/upgrade.log"; then
  cat "$work/upgrade.log"
  fail "a new package overwrites an old one's files"
fi
for package in dedive libdedive0 libdedive-dev; do
  status=$(dpkg-query --admindir="$work/root/var/lib/dpkg" -W -f '${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] ||
    { cat "$work/upgrade.log"; fail "$package is \"$status\" after the upgrade"; }
done
owner=$(dpkg -S /usr/include/dedive/target.h 2>/dev/null | cut -d: -f1)
[ "$owner" = libdedive-dev ] || fail "target.h belongs to $owner, not libdedive-dev"
dpkg --purge dedive-dev >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "the old dedive-dev does not go"; }
[ -f "$work/root/usr/include/dedive/target.h" ] || fail "removing dedive-dev took libdedive-dev's headers"
[ -z "$(dpkg --audit 2>&1)" ] || { dpkg --audit; fail "packages are left half done"; }
echo "deb upgrade: 0.2.0's packages upgrade to these"
