#!/bin/sh
# STAGE OUT PREBUILDS...: lays out the package in STAGE (its files, the project's LICENSE,
# and each folder of PREBUILDS, a prebuilds/ of a build) and packs it with npm pack into
# OUT/dedive-node-VERSION.tgz, whose name it prints. npm gives every entry one fixed time and
# mode, in a fixed order: the same files give the same bytes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
stage=$1 out=$(cd "$2" && pwd)
shift 2
rm -rf "$stage"
mkdir -p "$stage/prebuilds"
stage=$(cd "$stage" && pwd)
cp "$here/package.json" "$here/index.js" "$here/index.d.ts" "$here/README.md" "$stage/"
cp "$here/../LICENSE" "$stage/"
for prebuilds in "$@"; do
  cp -r "$prebuilds"/* "$stage/prebuilds/"
done
version=$(node -p 'require(process.argv[1]).version' "$stage/package.json")
project=$(sed -n 's/^project(dedive VERSION \([^ ]*\) .*/\1/p' "$here/../CMakeLists.txt")
[ "$version" = "$project" ] ||
  { echo "node package: package.json says $version, CMakeLists.txt $project" >&2; exit 1; }
packed=$(cd "$stage" && npm pack --silent --pack-destination "$out")
mv "$out/$packed" "$out/dedive-node-$version.tgz"
echo "dedive-node-$version.tgz"
