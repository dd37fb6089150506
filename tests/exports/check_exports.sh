#!/bin/sh
# Lists the functions the shared library exports, by name (overloads count
# once each), and compares them with the expected list.
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only -C "$lib" | awk '$2 ~ /^[TtWwiu]$/ || $2 == "D" || $2 == "B" { $1 = ""; $2 = ""; print }' |
  sed -e 's/^ *//' -e 's/(.*//' | LC_ALL=C sort)
want=$(LC_ALL=C sort "$expected")
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from $expected (< expected, > exported):"
  printf '%s\n' "$want" >/tmp/drovel_exports_want.$$
  printf '%s\n' "$actual" | diff /tmp/drovel_exports_want.$$ - || true
  rm -f /tmp/drovel_exports_want.$$
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) symbols"
