#!/bin/sh
# Fetches Debian's source package of Highway, the version of the installed
# libhwy-dev, into build-deps/ (ignored by git). The plugin jar's copy of the
# native library compiles Highway's run-time files from it, since Debian
# ships Highway as a shared library only.
#
# apt runs on a private list of deb-src entries made from the machine's own
# deb entries (same mirror, same snapshot), so the system's apt setup is left
# as it is. Prints the path of the unpacked source tree.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build-deps}
version=$(dpkg-query -W -f='${source:Version}' libhwy-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "fetch-highway-source: libhwy-dev is not installed" >&2
  exit 1
fi
upstream=${version#*:}
upstream=${upstream%-*}
tree=$dest/highway-$upstream
stamp=$tree/.drovel-fetched-$version
if [ -f "$stamp" ]; then
  echo "$tree"
  exit 0
fi

apt_dir=$dest/apt
rm -rf "$apt_dir" "$tree"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: >"$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
apt="apt-get -q -o Dir::Etc::SourceList=$apt_dir/sources.list
  -o Dir::Etc::SourceParts=$apt_dir/sources.list.d -o Dir::State::Lists=$apt_dir/lists
  -o Dir::Cache=$apt_dir/cache -o Debug::NoLocking=1"
$apt update >"$apt_dir/update.log" 2>&1 || {
  cat "$apt_dir/update.log" >&2
  exit 1
}
work=$apt_dir/source
mkdir -p "$work"
(cd "$work" && $apt source --only-source "highway=$version" >"$apt_dir/source.log" 2>&1) || {
  cat "$apt_dir/source.log" >&2
  exit 1
}
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "highway-*" | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/hwy/targets.cc" ]; then
  echo "fetch-highway-source: no hwy/targets.cc in the source package" >&2
  exit 1
fi
mv "$unpacked" "$tree"
touch "$stamp"
echo "$tree"
