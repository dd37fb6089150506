# What the portable libraries' checks share (check_jar_library.sh,
# check_python_wheel.sh): `fail`, which counts, the order of versions and
# `problems`, what an older Linux would refuse in a library. Sourced, with
# $floor set to the newest glibc version allowed.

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
