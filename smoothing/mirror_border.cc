// The exported border extensions senlarge and senlarge3d.
#include "smoothing/mirror_border.h"

#include "drovel.h"

// Fills the caller's buffer, then repoints *image to it and grows the sizes in place; the old
// buffer is not freed.
void senlarge(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size,
              int /*z_size*/, int border) {
  if (*x_size > 0 && *y_size > 0) drovel::mirror_plane(*image, *x_size, *y_size, border, enlarged);
  *x_size += 2 * border;
  *y_size += 2 * border;
  *image = enlarged;
}

void senlarge3d(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size,
                int* z_size, int border) {
  // mirror_index takes a remainder by 2n, so a size of 0 must skip the copy.
  if (*x_size > 0 && *y_size > 0 && *z_size > 0) {
    drovel::mirror_volume(*image, *x_size, *y_size, *z_size, border, enlarged);
  }
  *x_size += 2 * border;
  *y_size += 2 * border;
  *z_size += 2 * border;
  *image = enlarged;
}
