// The drovel tool's help text.
#include <cstdio>
#include <cstdlib>

#include "drovel.h"

// Writes the help text to standard output line by line, then ends the process with status 0. It
// never returns, so nothing after a call to it runs. The defaults shown, 20 and 4, are plain text
// here, so a change to the real ones has to be repeated by hand.
void usage() {
  std::puts("Usage: drovel <in.pgm> <out.pgm> [options]");
  std::puts("");
  std::puts("-s : Smoothing mode (default)");
  std::puts("-e : Edges mode");
  std::puts("-c : Corners mode");
  std::puts("");
  std::puts("See source code for more information about setting the thresholds");
  std::puts("-t <thresh> : Brightness threshold, all modes (default=20)");
  std::puts(
      "-d <thresh> : Distance threshold, smoothing mode, (default=4) (use next option instead for "
      "flat 3x3 mask)");
  std::puts("-3 : Use flat 3x3 mask, edges or smoothing mode");
  std::puts("-n : No post-processing on the binary edge map (runs much faster); edges mode");
  std::puts(
      "-q : Use faster (and usually stabler) corner mode; edge-like corner suppression not carried "
      "out; corners mode");
  std::puts(
      "-b : Mark corners/edges with single black points instead of black with white border; "
      "corners or edges mode");
  std::puts(
      "-p : Output initial enhancement image only; corners or edges mode (default is edges mode)");
  std::puts("");
  // Adjacent literals join at compile time, so DROVEL_VERSION_STRING has to be a string literal.
  std::puts("drovel " DROVEL_VERSION_STRING);
  std::exit(0);
}
