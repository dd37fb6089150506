#!/bin/sh
# Builds the library and runs the main job on the bundled samples; the
# pictures go to out/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p out

echo "== The drovel tool on samples/camera_512x512.pgm"
tool=build/tools/drovel
$tool samples/camera_512x512.pgm out/camera_smoothed.pgm -s -d 2 -t 20
$tool samples/camera_512x512.pgm out/camera_edges.pgm -e -t 20
$tool samples/camera_512x512.pgm out/camera_edge_strength.pgm -e -p -t 20

echo "== The Java host smoothing samples/epi_128x96x24.u8"
java -Djava.library.path=build -cp build/host/classes:build/demo/classes DrovelDemo samples out

for f in out/*.pgm; do
  pnmtopng "$f" >"${f%.pgm}.png" 2>/dev/null || true
done
echo "Pictures: $(ls out/*.png 2>/dev/null | tr '\n' ' ')"
