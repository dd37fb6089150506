#!/bin/sh
# Checks that every function declared in the C header is exported by the
# shared library under its plain name: C linkage, not a C++ mangled one.
set -eu
lib=$1
header=$2
# Every declaration starts "DROVEL_API <type> <name>(" on one line.
declared=$(sed -n 's/^DROVEL_API [^(]*[ *]\(drovel_[a-z0-9_]*\)(.*/\1/p' "$header" | LC_ALL=C sort -u)
count=$(printf '%s\n' "$declared" | grep -c . || true)
# Far fewer would mean that the header's layout changed under the pattern.
if [ "$count" -lt 30 ]; then
  echo "only $count functions found in $header"
  exit 1
fi
# Defined code symbols, without demangling and without version suffixes.
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" { sub(/@.*/, "", $3); print $3 }')
missing=
for name in $declared; do
  printf '%s\n' "$exported" | grep -qx "$name" || missing="$missing $name"
done
if [ -n "$missing" ]; then
  echo "functions of $header that $lib does not export unmangled:$missing"
  exit 1
fi
echo "all $count functions of $header exported unmangled"
