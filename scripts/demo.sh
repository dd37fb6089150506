#!/bin/sh
# Builds the library and runs the main job on the bundled samples; the
# pictures go to out/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p out
java -Djava.library.path=build -cp build/host/classes:build/demo/classes DrovelDemo samples out
for f in out/*.pgm; do
  pnmtopng "$f" >"${f%.pgm}.png" 2>/dev/null || true
done
echo "Pictures: $(ls out/*.png 2>/dev/null | tr '\n' ' ')"
