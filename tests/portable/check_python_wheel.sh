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

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# True when version $1 (e.g. 2.3.4) is newer than version $2.
newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}
for c in "2.29 2.28 yes" "2.28 2.28 no" "2.3.2 2.28 no" "2.100 2.28 yes"; do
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
  # Versions named by symbols and by the version references, which the
  # dynamic linker checks even with no symbol.
  {
    objdump -T "$1" | sed -n 's/.*[ (]\(GLIBC[A-Z]*_[0-9.]*\|CXXABI_[0-9.]*\)[) ].* \([^ ]*\)$/\1 \2/p'
    objdump -p "$1" | awk '/^Version References:/ { on = 1; next } on && NF == 0 { on = 0 }
                            on && $4 ~ /^(GLIBC|CXXABI)/ { print $4, "(reference)" }'
  } | sort -u | while read -r version symbol; do
    case $version in
      GLIBCXX_* | CXXABI_*) echo "$version $symbol" ;;
      GLIBC_*) if newer "${version#GLIBC_}" "$floor"; then echo "$version $symbol"; fi ;;
    esac
  done
}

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
