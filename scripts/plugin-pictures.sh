#!/bin/sh
# Remakes the plugin's pictures in docs/images/: the dialog (under Xvfb) and
# before/after montages of the bundled MRI stack.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
ij_jar=${IJ_JAR:-/usr/share/java/ij.jar}
classes="build/host/Drovel_Filter.jar:$ij_jar:build/demo/classes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
java -Djava.awt.headless=true -cp "$classes" DrovelPluginDemo samples/epi_128x96x24.tif "$work"
# A dialog under Xvfb waits for ever for a click: the program quits by itself,
# and timeout guards it.
xvfb-run -a -s "-screen 0 1280x1024x24" timeout 60 \
  java -Duser.home="$work" -cp "$classes" DrovelDialogPicture samples/epi_128x96x24.tif "$work/plugin_dialog.png"
cp "$work"/plugin_*.png docs/images/
echo "Pictures: $(ls docs/images/plugin_*.png | tr '\n' ' ')"
