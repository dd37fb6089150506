#!/bin/bash
# Builds drovel afresh inside a parent project (tests/install/subproject)
# with Java out of sight, then checks its install as check_install.sh does.
#
# check_without_java.sh <work dir> <drovel source> <build type> <werror> name=value...
#   the name=value arguments (cmake, cxx, version, libdir, ...) go on to
#   check_install.sh; libdir, includedir, bindir and jardir are also set in
#   the new build, so that both builds install alike.
set -euo pipefail
work=$1 source=$2 build_type=$3 werror=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
cmake=cmake cxx=c++ libdir=lib includedir=include bindir=bin jardir=share/java
for arg in "$@"; do
  case $arg in
    cmake=* | cxx=* | libdir=* | includedir=* | bindir=* | jardir=*) declare "${arg%%=*}=${arg#*=}" ;;
  esac
done

# A fresh tree each time: a kept cache would keep the defaults of an earlier run.
rm -rf "$work"
mkdir -p "$work"
echo "== configuring $work"
"$cmake" -S "$here/subproject" -B "$work" -DDROVEL_SOURCE_DIR="$source" \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER="$cxx" -DDROVEL_WERROR="$werror" \
  -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON -DCMAKE_INSTALL_LIBDIR="$libdir" \
  -DCMAKE_INSTALL_INCLUDEDIR="$includedir" -DCMAKE_INSTALL_BINDIR="$bindir" \
  -DDROVEL_INSTALL_JARDIR="$jardir" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
echo "== building"
"$cmake" --build "$work" -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
exec "$here/check_install.sh" build="$work/drovel" config="$build_type" java=OFF shared=ON static=ON \
  jar= "$@"
