// Border extension shared by senlarge, senlarge3d and enlarge.
#include "smoothing/mirror_border.h"

#include <cstring>

#include "drovel.h"

namespace drovel {

void mirror_plane(const unsigned char* src, int width, int height, int border, unsigned char* dst) {
  const std::ptrdiff_t w = width, b = border;
  const std::ptrdiff_t stride = w + 2 * b;
  const std::ptrdiff_t rows = static_cast<std::ptrdiff_t>(height) + 2 * b;
  for (std::ptrdiff_t row = 0; row < rows; ++row) {
    const unsigned char* from = src + mirror_index(row - b, height) * w;
    unsigned char* to = dst + row * stride;
    std::memcpy(to + b, from, static_cast<std::size_t>(w));
    for (std::ptrdiff_t k = 0; k < b; ++k) {
      to[b - 1 - k] = from[mirror_index(-1 - k, w)];
      to[b + w + k] = from[mirror_index(w + k, w)];
    }
  }
}

void mirror_volume(const unsigned char* src, int width, int height, int depth, int border,
                   unsigned char* dst) {
  const std::ptrdiff_t b = border;
  const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(width) * height;
  const std::ptrdiff_t enlarged_plane = (width + 2 * b) * (height + 2 * b);
  for (std::ptrdiff_t z = 0; z < depth; ++z) {
    mirror_plane(src + z * plane, width, height, border, dst + (z + b) * enlarged_plane);
  }
  // Border slices are copies of whole enlarged slices, their borders included.
  for (std::ptrdiff_t k = 0; k < b; ++k) {
    const std::ptrdiff_t before = b - 1 - k, after = b + depth + k;
    std::memcpy(dst + before * enlarged_plane,
                dst + (b + mirror_index(before - b, depth)) * enlarged_plane,
                static_cast<std::size_t>(enlarged_plane));
    std::memcpy(dst + after * enlarged_plane,
                dst + (b + mirror_index(after - b, depth)) * enlarged_plane,
                static_cast<std::size_t>(enlarged_plane));
  }
}

}  // namespace drovel

void senlarge(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size,
              int /*z_size*/, int border) {
  if (*x_size > 0 && *y_size > 0) drovel::mirror_plane(*image, *x_size, *y_size, border, enlarged);
  *x_size += 2 * border;
  *y_size += 2 * border;
  *image = enlarged;
}

void senlarge3d(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size,
                int* z_size, int border) {
  if (*x_size > 0 && *y_size > 0 && *z_size > 0) {
    drovel::mirror_volume(*image, *x_size, *y_size, *z_size, border, enlarged);
  }
  *x_size += 2 * border;
  *y_size += 2 * border;
  *z_size += 2 * border;
  *image = enlarged;
}
