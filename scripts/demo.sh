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

echo "== The drovel tool on a 16-bit MRI slice, samples/epi16_slice12_128x96.pgm (0..1162)"
$tool samples/epi16_slice12_128x96.pgm out/epi16_slice_smoothed.pgm -s -d 2 -t 60
$tool samples/epi16_slice12_128x96.pgm out/epi16_slice_edges.pgm -e -t 60

echo "== The Java host smoothing samples/epi_128x96x24.u8"
ij_jar=${IJ_JAR:-/usr/share/java/ij.jar}
java -Djava.library.path=build -cp "build/host/classes:$ij_jar:build/demo/classes" DrovelDemo samples out

# The ImageJ plugin, headless, as installed: Drovel_Filter.jar brings its own
# native library. Each operation's result as a TIFF stack and a PNG montage.
echo "== The ImageJ plugin on samples/epi_128x96x24.tif"
java -Djava.awt.headless=true -cp "build/host/Drovel_Filter.jar:$ij_jar:build/demo/classes" \
  DrovelPluginDemo samples/epi_128x96x24.tif out

for f in out/*.pgm; do
  pnmtopng "$f" >"${f%.pgm}.png" 2>/dev/null || true
done
echo "Pictures: $(ls out/*.png 2>/dev/null | tr '\n' ' ')"
