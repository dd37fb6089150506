// Median fallbacks of the slice and volume smoothing.
#include "drovel.h"
#include "smoothing/window.h"

// Reads the neighbours through linear offsets built from x_size alone, not from x or y, so the
// pixel needs its neighbours inside the image.
unsigned char drovel_median(const unsigned char* image, int y, int x, int x_size) {
  std::ptrdiff_t offsets[8];
  const int n = drovel::neighbour_offsets(true, x_size, 0, offsets);
  return drovel::median_at(image + x + static_cast<std::ptrdiff_t>(x_size) * y, offsets, n);
}

unsigned char drovel_median3d(const unsigned char* image, int y, int x, int z, int x_size,
                              int y_size) {
  // Widened before multiplying: with 2048 x 2048 slices, slice * z reaches 2^31 at z = 512, past a
  // 32-bit int.
  const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(x_size) * y_size;
  std::ptrdiff_t offsets[26];
  const int n = drovel::neighbour_offsets(false, x_size, slice, offsets);
  return drovel::median_at(image + x + static_cast<std::ptrdiff_t>(x_size) * y + slice * z, offsets,
                           n);
}
