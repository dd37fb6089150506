#!/bin/bash
# Installs a drovel build tree into a fresh prefix and uses it as a client
# would: the installed files, the version file, the tool, and a consumer
# program built with find_package and with pkg-config, shared and static,
# with and without a JDK on the include path.
#
# check_install.sh name=value...
#   build       the build tree to install (already built; it is not rebuilt)
#   config      its configuration (multi-config generators)
#   version     the project version, major.minor.patch
#   java        ON/OFF: built with Java
#   shared      ON/OFF: libdrovel is a shared library
#   static      ON/OFF: a static libdrovel is installed (alone or beside the shared one)
#   libdir includedir bindir jardir   install directories, relative to the prefix
#   jar         the build's Drovel_Filter.jar (with Java)
#   cmake cxx   the CMake and the C++ compiler of the build
#   sizeof_void_p    the build's pointer size
#   jdk_includes     a JDK's include directories, :-separated (may be empty)
set -euo pipefail

build="" config="" version="" java="" shared="" static="" libdir="" includedir="" bindir=""
jardir="" jar="" cmake="" cxx="" sizeof_void_p="" jdk_includes=""
for arg in "$@"; do
  case $arg in
    build=* | config=* | version=* | java=* | shared=* | static=* | libdir=* | includedir=* | \
      bindir=* | jardir=* | jar=* | cmake=* | cxx=* | sizeof_void_p=* | jdk_includes=*)
      declare "${arg%%=*}=${arg#*=}" ;;
    *) echo "check_install.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done
for name in build version java shared static libdir includedir bindir jardir cmake cxx; do
  [ -n "${!name}" ] || { echo "check_install.sh: $name=... is missing" >&2; exit 2; }
done

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/drovel-install.XXXXXX")
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
on() { case $1 in ON | on | 1 | TRUE | true | YES | yes) return 0 ;; *) return 1 ;; esac; }
# An install into a staging root or a library found through the caller's
# environment would check something else than this prefix.
unset DESTDIR LD_LIBRARY_PATH
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}

echo "== installing $build into $prefix"
"$cmake" --install "$build" --prefix "$prefix" ${config:+--config "$config"} >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install (logs in $work)"; exit 1; }
lib=$(realpath "$prefix/$libdir")
major=${version%%.*}

# check_linkage <binary> shared|static: a shared client must load the
# installed libdrovel.so.<major>, a static one none at all.
check_linkage() {
  local needed resolved
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(libdrovel[^]]*\)\].*/\1/p')
  if [ "$2" = shared ]; then
    [ "$needed" = "libdrovel.so.$major" ] || fail "$1 needs '$needed', not libdrovel.so.$major"
    resolved=$(ldd "$1" | sed -n "s/^[[:space:]]*libdrovel\.so\.$major => \([^ ]*\) .*/\1/p")
    if [ -z "$resolved" ] || [ "$(realpath "$(dirname "$resolved")")" != "$lib" ]; then
      fail "$1 loads libdrovel from '$resolved', not from $lib"
    fi
  else
    [ -z "$needed" ] || fail "$1, linked statically, needs $needed"
  fi
}

echo "== installed files"
for f in "$includedir/drovel.h" "$libdir/cmake/drovel/drovelConfig.cmake" \
  "$libdir/cmake/drovel/drovelConfigVersion.cmake" "$libdir/pkgconfig/drovel.pc" "$bindir/drovel"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
if on "$shared"; then
  [ "$(readlink "$lib/libdrovel.so")" = "libdrovel.so.$major" ] ||
    fail "libdrovel.so does not point at libdrovel.so.$major"
  [ "$(readlink "$lib/libdrovel.so.$major")" = "libdrovel.so.$version" ] ||
    fail "libdrovel.so.$major does not point at libdrovel.so.$version"
  if [ -f "$lib/libdrovel.so.$version" ] && [ ! -L "$lib/libdrovel.so.$version" ]; then
    soname=$(readelf -d "$lib/libdrovel.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
    [ "$soname" = "libdrovel.so.$major" ] || fail "SONAME is '$soname'"
  else
    fail "libdrovel.so.$version is not a file"
  fi
else
  if compgen -G "$lib/libdrovel.so*" >/dev/null; then fail "a static build installed libdrovel.so"; fi
fi
if on "$static"; then
  [ -f "$lib/libdrovel.a" ] || fail "libdrovel.a is not installed"
else
  [ ! -e "$lib/libdrovel.a" ] || fail "libdrovel.a is installed though not built"
fi
jni_in_shared=$(if on "$shared"; then nm -D --defined-only "$lib/libdrovel.so.$version" | grep -c ' Java_' || true; else echo 0; fi)
jni_in_static=$(if on "$static"; then nm --defined-only "$lib/libdrovel.a" 2>/dev/null | grep -c ' T Java_' || true; else echo 0; fi)
if on "$java"; then
  [ -f "$prefix/$includedir/drovel_jni.h" ] || fail "drovel_jni.h is not installed"
  [ -f "$prefix/$includedir/DrovelFilter3D.h" ] || fail "DrovelFilter3D.h (the natives) is not installed"
  cmp -s "$jar" "$prefix/$jardir/Drovel_Filter.jar" ||
    fail "$jardir/Drovel_Filter.jar is missing or not the build's jar"
  if on "$shared" && [ "$jni_in_shared" -eq 0 ]; then fail "libdrovel.so exports no JNI native"; fi
else
  [ ! -e "$prefix/$includedir/drovel_jni.h" ] || fail "drovel_jni.h is installed without Java"
  [ ! -e "$prefix/$includedir/DrovelFilter3D.h" ] || fail "DrovelFilter3D.h is installed without Java"
  [ -z "$(find "$prefix" -name '*.jar')" ] || fail "a jar is installed without Java"
  [ "$jni_in_shared" -eq 0 ] || fail "libdrovel.so exports $jni_in_shared JNI symbols without Java"
  [ "$jni_in_static" -eq 0 ] || fail "libdrovel.a defines $jni_in_static JNI symbols without Java"
fi

echo "== version file"
"$cmake" -DVERSION_FILE="$prefix/$libdir/cmake/drovel/drovelConfigVersion.cmake" \
  -DVERSION="$version" -DSIZEOF_VOID_P="$sizeof_void_p" -P "$here/version_check.cmake" ||
  fail "drovelConfigVersion.cmake"

echo "== the installed tool"
if "$prefix/$bindir/drovel" -h >"$work/tool.out" 2>&1 && [ -s "$work/tool.out" ]; then :; else
  fail "drovel -h from the prefix (status or no output): $(head -c 300 "$work/tool.out")"
fi
check_linkage "$prefix/$bindir/drovel" "$(on "$shared" && echo shared || echo static)"

# What the package offers, and how each link must come out.
if on "$shared"; then
  cmake_targets="drovel::drovel"; kinds="shared"
  pc_cases="shared:drovel"
  if on "$static"; then
    cmake_targets+=";drovel::drovel_static"; kinds+=" static"
    pc_cases+=" static:drovel_static"
    absent=""
  else
    absent="drovel::drovel_static"
    if pkg-config --exists drovel_static; then fail "drovel_static.pc without a static library"; fi
  fi
else
  cmake_targets="drovel::drovel"; kinds="static"; pc_cases="static:drovel"; absent=""
fi
jdk_cases=0
if [ -n "$jdk_includes" ]; then jdk_cases="0 1"; fi

echo "== consumer through find_package (targets $cmake_targets)"
if "$cmake" -S "$here/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DDROVEL_CONSUMER_PREFIX="$prefix" \
  -DDROVEL_CONSUMER_REQUEST="${version%.*}" -DDROVEL_CONSUMER_TARGETS="$cmake_targets" \
  -DDROVEL_CONSUMER_ABSENT="$absent" -DDROVEL_CONSUMER_JAVA="$java" \
  -DDROVEL_CONSUMER_JDK_INCLUDES="${jdk_includes//:/;}" >"$work/consumer.log" 2>&1 &&
  "$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
  # shellcheck disable=SC2086 # one word per target
  set -- $kinds
  for target in ${cmake_targets//;/ }; do
    kind=$1; shift
    for jdk in $jdk_cases; do
      app=$work/consumer/app_${target#drovel::}_jdk$jdk
      echo "-- $target, JDK includes $jdk"
      "$app" || fail "$app"
      check_linkage "$app" "$kind"
    done
  done
else
  cat "$work/consumer.log"
  fail "the find_package consumer did not configure or build"
fi

echo "== consumer through pkg-config"
[ "$(pkg-config --modversion drovel)" = "$version" ] || fail "drovel.pc has version $(pkg-config --modversion drovel)"
for pc_case in $pc_cases; do
  kind=${pc_case%%:*} module=${pc_case#*:}
  static_flag=""
  if [ "$kind" = static ]; then static_flag=--static; fi
  # shellcheck disable=SC2086 # no flag is no word
  flags=$(pkg-config $static_flag --cflags --libs "$module") || { fail "pkg-config $module"; continue; }
  incdir=$(pkg-config --cflags-only-I "$module" | sed 's/^-I//; s/ .*//')
  if [ -z "$incdir" ] || [ "$(realpath "$incdir")" != "$(realpath "$prefix/$includedir")" ]; then
    fail "$module.pc points at the headers in '$incdir', not in the prefix"
  fi
  for jdk in $jdk_cases; do
    jdk_flags="" jni_header=0
    if [ "$jdk" = 1 ]; then
      for d in ${jdk_includes//:/ }; do jdk_flags+=" -I$d"; done
      on "$java" && jni_header=1
    fi
    app=$work/pc_${module}_jdk$jdk
    echo "-- pkg-config ${static_flag:+$static_flag }$module, JDK includes $jdk"
    # shellcheck disable=SC2086 # the flags are words
    if "$cxx" -std=c++17 -O1 -DDROVEL_CONSUMER_JDK=$jdk -DDROVEL_CONSUMER_JNI_HEADER=$jni_header \
      -DDROVEL_CONSUMER_EXPECTED_VERSION="\"$(pkg-config --modversion "$module")\"" $jdk_flags \
      "$here/consumer/app.cc" -o "$app" $flags -Wl,-rpath,"$lib"; then
      "$app" || fail "$app"
      check_linkage "$app" "$kind"
    else
      fail "compiling with pkg-config ${static_flag:+$static_flag }$module"
    fi
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; the prefix and logs stay in $work"
  exit 1
fi
rm -rf "$work"
echo "install checks passed"
