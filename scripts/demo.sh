#!/bin/sh
# Builds the library and runs the main job on the bundled samples; the
# pictures go to out/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p out
ij_jar=${IJ_JAR:-/usr/share/java/ij.jar}
java -Djava.library.path=build -cp "build/host/classes:$ij_jar:build/demo/classes" DrovelDemo samples out
# The ImageJ plugin, headless, as installed: Drovel_Filter.jar brings its own
# native library. Each operation's result as a TIFF stack and a PNG montage.
java -Djava.awt.headless=true -cp "build/host/Drovel_Filter.jar:$ij_jar:build/demo/classes" \
  DrovelPluginDemo samples/epi_128x96x24.tif out
for f in out/*.pgm; do
  pnmtopng "$f" >"${f%.pgm}.png" 2>/dev/null || true
done
echo "Pictures: $(ls out/*.png 2>/dev/null | tr '\n' ' ')"
