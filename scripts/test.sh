#!/bin/sh
# Builds and runs every test: the plain build with the JVM tests, then the
# C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDROVEL_WERROR=ON -DDROVEL_PYTHON=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure)
# The Python package, on Debian's interpreter (the one its packages serve).
PYTHONPATH=build/python /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DDROVEL_SANITIZE=ON -DDROVEL_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ctest -j "$jobs" --output-on-failure -L 'cpp|jvm')
# The smoothing and edge tests once more through the plain scalar loops only.
for t in build/tests/*smoothing*_test build/tests/*edge*_test; do
  DROVEL_FORCE_SCALAR=1 "$t" --gtest_brief=1
done
echo "All tests passed."
