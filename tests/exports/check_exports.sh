#!/bin/sh
# Lists the functions the shared library exports, by name (each overload
# once), and compares them with the expected lists given after it.
set -eu
lib=$1
shift
actual=$(nm -D --defined-only -C "$lib" | awk '$2 ~ /^[TtWwiu]$/ || $2 == "D" || $2 == "B" { $1 = ""; $2 = ""; print }' |
  sed -e 's/^ *//' -e 's/(.*//' | LC_ALL=C sort)
want=$(cat "$@" | LC_ALL=C sort)
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from $* (< expected, > exported):"
  printf '%s\n' "$want" >/tmp/drovel_exports_want.$$
  printf '%s\n' "$actual" | diff /tmp/drovel_exports_want.$$ - || true
  rm -f /tmp/drovel_exports_want.$$
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) symbols"
