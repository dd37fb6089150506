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

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# True when version $1 (e.g. 2.3.4) is newer than version $2.
newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}
# The comparison by dotted numbers, not by text.
for c in "2.29 2.28 yes" "2.28 2.28 no" "2.3.2 2.28 no" "2.2.5 2.28 no" "2.34 2.28 yes" \
         "2.100 2.28 yes" "2.28.1 2.28 yes"; do
  set -- $c
  if newer "$1" "$2"; then got=yes; else got=no; fi
  [ "$got" = "$3" ] || fail "version order: $1 newer than $2 should be $3"
done

# Prints one line for each thing that an older Linux would refuse.
problems() {
  for needed in $(objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }'); do
    case $needed in
      libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | ld-linux-x86-64.so.2) ;;
      *) echo "NEEDED $needed" ;;
    esac
  done
  # Versions named by symbols (objdump -T) and by the version references
  # (objdump -p), which the dynamic linker checks even with no symbol.
  {
    objdump -T "$1" | sed -n 's/.*[ (]\(GLIBC[A-Z]*_[0-9.]*\|CXXABI_[0-9.]*\)[) ].* \([^ ]*\)$/\1 \2/p'
    objdump -p "$1" | awk '/^Version References:/ { on = 1; next } on && NF == 0 { on = 0 }
                            on && $4 ~ /^(GLIBC|CXXABI)/ { print $4, "(reference)" }'
  } | sort -u | while read -r version symbol; do
    case $version in
      GLIBCXX_* | CXXABI_*) echo "$version $symbol" ;;
      GLIBC_*) if newer "${version#GLIBC_}" "$floor"; then echo "$version $symbol"; fi ;;
    esac
  done | awk '$2 == "(reference)" { ref[$1] = 1; next } { named[$1] = 1; print }
              END { for (v in ref) if (!(v in named)) print v, "(reference)" }'
}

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
