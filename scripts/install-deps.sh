#!/bin/sh
# Installs the Debian packages the build, the demo and the tests need, when
# they are missing. Needs root (or sudo) only when something is missing.
set -eu
# dpkg-dev unpacks Highway's source package (scripts/fetch-highway-source.sh).
# libssl-dev: libcrypto's SHA-256 for the sample digests test; clang-14 and
# libclang-rt-14-dev: libFuzzer for the PGM reader's fuzz test and the
# ThreadSanitizer build, which ninja-build builds.
# The Python package (python/), for Debian's /usr/bin/python3: headers and
# pybind11 for the extension; NumPy, Dask, distributed, Zarr, tifffile and
# pytest for the package and its tests; pip, setuptools, wheel and venv for
# `pip install --no-build-isolation`; mypy for the type check of the package.
packages="cmake make g++ binutils libgtest-dev libhwy-dev default-jdk-headless netpbm imagemagick
libij-java xvfb xauth dpkg-dev libssl-dev clang-14 libclang-rt-14-dev ninja-build
python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-dask
python3-distributed python3-zarr python3-tifffile python3-pip python3-setuptools python3-wheel
python3-venv python3-mypy"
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
