#!/bin/sh
# Installs the Debian packages the build, the demo and the tests need, when
# they are missing. Needs root (or sudo) only when something is missing.
set -eu
# dpkg-dev unpacks Highway's source package (scripts/fetch-highway-source.sh).
# libssl-dev: libcrypto's SHA-256 for the sample digests test; clang-14 and
# libclang-rt-14-dev: libFuzzer for the PGM reader's fuzz test.
packages="cmake make g++ binutils libgtest-dev libhwy-dev default-jdk-headless netpbm imagemagick
libij-java xvfb xauth dpkg-dev libssl-dev clang-14 libclang-rt-14-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
# A JDK installed some other way serves as well as default-jdk-headless.
if command -v javac >/dev/null 2>&1; then
  missing=$(printf '%s\n' $missing | grep -vx default-jdk-headless | tr '\n' ' ' || true)
fi
if [ -n "$(printf '%s' "$missing" | tr -d ' ')" ]; then
  echo "Installing:$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi
# Highway's source, for the jar's copy of the native library (the configure
# step fetches it too when it is missing).
"$(dirname "$0")/fetch-highway-source.sh" >/dev/null
