#!/bin/sh
# Builds and runs every test: the plain build (GCC, Makefiles) with the JVM
# and Python tests; the C++ and JVM tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer; the C++ tests under ThreadSanitizer, built
# with clang and Ninja; and the smoothing and edge tests through the plain
# scalar loops only.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# A guard, not a speed goal: a hung test fails rather than holding the run.
guard="--timeout 1800"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDROVEL_WERROR=ON -DDROVEL_PYTHON=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" $guard --output-on-failure)
# The Python package, on Debian's interpreter (the one its packages serve).
PYTHONPATH=build/python /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DDROVEL_SANITIZE=ON -DDROVEL_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ctest -j "$jobs" $guard --output-on-failure -L 'cpp|jvm')
# Races fail the tests here. The JVM is not instrumented, so its tests stay
# out; optimised, so that the threaded tests run at a useful pace.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDROVEL_TSAN=ON -DDROVEL_JAVA=OFF -DDROVEL_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs"
(cd build-tsan && ctest -j "$jobs" $guard --output-on-failure -L cpp)
# The smoothing and edge tests once more through the plain scalar loops only.
for t in build/tests/*smoothing*_test build/tests/*edge*_test; do
  DROVEL_FORCE_SCALAR=1 "$t" --gtest_brief=1
done
echo "All tests passed."
