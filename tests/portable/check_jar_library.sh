#!/bin/sh
# Checks the native library inside the plugin's jar against what an older
# Linux offers: it must be the jar's only native file, need no shared library
# beyond glibc's own, no libstdc++ symbol version, no glibc symbol version
# above FLOOR, and export what the plain build's library exports.
# The plain library (which needs libstdc++ and libhwy) must be refused by the
# same checks, so that a check that reads nothing cannot pass.
# Usage: check_jar_library.sh JAR JAR_TOOL PLAIN_LIBRARY FLOOR
set -eu
jar=$1
jar_tool=$2
plain=$3
floor=$4
resource=native/linux-x86_64/libdrovel.so

. "$(dirname "$0")/portable_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

natives=$("$jar_tool" tf "$jar" | grep '^native/.*[^/]$' || true)
[ "$natives" = "$resource" ] || fail "the jar's native files are not exactly $resource:" $natives
(cd "$tmp" && "$jar_tool" xf "$jar" "$resource")
lib=$tmp/$resource
[ -f "$lib" ] || { fail "no $resource in $jar"; exit 1; }

found=$(problems "$lib")
if [ -n "$found" ]; then
  fail "the jar's library would not load on glibc $floor:"
  printf '%s\n' "$found" | sed 's/^/  /'
fi

refused=$(problems "$plain")
printf '%s\n' "$refused" | grep -q '^NEEDED libstdc++' || fail "the check missed $plain needing libstdc++"
printf '%s\n' "$refused" | grep -q '^GLIBCXX_' || fail "the check missed $plain's GLIBCXX versions"

exports() { nm -D --defined-only "$1" | awk '{ print $NF }' | LC_ALL=C sort; }
exports "$lib" >"$tmp/jar.txt"
exports "$plain" >"$tmp/plain.txt"
[ -s "$tmp/plain.txt" ] || fail "no exports read from $plain"
if ! diff "$tmp/plain.txt" "$tmp/jar.txt" >"$tmp/exports.diff"; then
  fail "the jar's library exports differ from $plain (< plain, > jar):"
  cat "$tmp/exports.diff"
fi

# Both stay mapped once loaded: the worker pool's threads sleep in them.
for library in "$lib" "$plain"; do
  readelf -d "$library" | grep -q 'Flags:.*NODELETE' || fail "$library can be unloaded (no -z nodelete)"
done

newest=$(objdump -T "$lib" | sed -n 's/.*(GLIBC_\([0-9.]*\)).*/\1/p' | sort -V | tail -n 1)
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "jar library: needs $(objdump -p "$lib" | awk '$1 == "NEEDED" { printf "%s ", $2 }')" \
     "newest glibc symbol version $newest (floor $floor), $(wc -l <"$tmp/jar.txt") exports"
