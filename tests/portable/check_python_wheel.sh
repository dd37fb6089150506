#!/bin/sh
# Checks the extension inside a wheel built with DROVEL_PYTHON_PORTABLE=1
# against what an older Linux offers, as check_jar_library.sh checks the
# jar's library: it must need no shared library beyond glibc's, no libstdc++
# symbol version, no glibc symbol version above FLOOR, and export the module's
# entry point alone; the wheel's tag must promise no more than FLOOR.
# The plain extension (which needs libstdc++ and libhwy) must be refused by
# the same checks, so that a check that reads nothing cannot pass.
# Usage: check_python_wheel.sh WHEEL PLAIN_EXTENSION FLOOR
set -eu
wheel=$1
plain=$2
floor=$3

. "$(dirname "$0")/portable_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The wheel is a zip file; Python's own module reads it.
/usr/bin/python3 -m zipfile -e "$wheel" "$tmp/wheel"
extensions=$(cd "$tmp/wheel" && find . -name '*.so' | sed 's|^\./||')
case $extensions in
  drovel/_drovel.cpython-*-x86_64-linux-gnu.so) ;;
  *) fail "the wheel's native files are not exactly drovel/_drovel*.so:" $extensions ;;
esac
lib=$tmp/wheel/$extensions
[ -f "$lib" ] || { fail "no extension in $wheel"; exit 1; }

found=$(problems "$lib")
if [ -n "$found" ]; then
  fail "the wheel's extension would not load on glibc $floor:"
  printf '%s\n' "$found" | sed 's/^/  /'
fi

refused=$(problems "$plain")
printf '%s\n' "$refused" | grep -q '^NEEDED libstdc++' || fail "the check missed $plain needing libstdc++"
printf '%s\n' "$refused" | grep -q '^NEEDED libhwy' || fail "the check missed $plain needing libhwy"
printf '%s\n' "$refused" | grep -q '^GLIBCXX_' || fail "the check missed $plain's GLIBCXX versions"

exports=$(nm -D --defined-only "$lib" | awk '{ print $NF }')
[ "$exports" = "PyInit__drovel" ] || fail "the extension exports more than PyInit__drovel:" $exports
readelf -d "$lib" | grep -q 'Flags:.*NODELETE' || fail "$lib can be unloaded (no -z nodelete)"

# manylinux_X_Y promises glibc X.Y: no newer than the floor.
tag=$(basename "$wheel" | sed -n 's/.*-manylinux_\([0-9]*\)_\([0-9]*\)_x86_64\.whl$/\1.\2/p')
if [ -z "$tag" ]; then
  fail "$(basename "$wheel") has no manylinux tag"
elif newer "$floor" "$tag"; then
  fail "$(basename "$wheel") promises glibc $tag, older than the floor $floor"
fi

newest=$(objdump -T "$lib" | sed -n 's/.*(GLIBC_\([0-9.]*\)).*/\1/p' | sort -V | tail -n 1)
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "wheel extension: needs $(objdump -p "$lib" | awk '$1 == "NEEDED" { printf "%s ", $2 }')" \
     "newest glibc symbol version $newest (floor $floor), exports PyInit__drovel"
