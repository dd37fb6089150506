// Slice smoothing with a per-axis Gaussian mask or the flat 3x3 block.
#include "slice_smoothing.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "drovel.h"
#include "mirror_border.h"

namespace drovel {

void report_out_of_memory() {
  std::puts("Not enough memory! ");
  std::fflush(stdout);
}

Preparation prepare_slice_smoothing(SliceSmoothing* s, bool three_by_three, float dt_x, float dt_y,
                                    int x_size, int y_size) {
  int rx = 1, ry = 1;
  if (!three_by_three && (!gaussian_half_extent(dt_x, &rx) || !gaussian_half_extent(dt_y, &ry))) {
    return Preparation::kBadThreshold;
  }
  s->x_size = x_size;
  s->y_size = y_size;
  s->border = rx > ry ? rx : ry;
  if (x_size <= 0 || y_size <= 0) return Preparation::kReady;  // nothing to smooth
  const int sides[2] = {x_size, y_size};
  std::size_t bytes = 0;
  if (!enlarged_bytes(sides, 2, s->border, &bytes)) return Preparation::kBadThreshold;
  s->enlarged.reset(new (std::nothrow) unsigned char[bytes + kEnlargedSlack]);
  if (s->enlarged) std::memset(s->enlarged.get() + bytes, 0, kEnlargedSlack);
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(x_size) + 2 * s->border;
  const bool built = three_by_three ? build_flat_window(&s->window, true, stride, 0, 99)
                                    : build_gaussian_window(&s->window, rx, ry, 0, dt_x, dt_y, 1.0f,
                                                            stride, 0, 9999);
  if (!s->enlarged || !built) return Preparation::kOutOfMemory;
  return Preparation::kReady;
}

void smooth_slice(SliceSmoothing* s, unsigned char* slice, const unsigned char* lut,
                  bool exclude_centre) {
  if (s->x_size <= 0 || s->y_size <= 0) return;
  const std::ptrdiff_t b = s->border;
  const std::ptrdiff_t stride = s->x_size + 2 * b;
  mirror_plane(slice, s->x_size, s->y_size, s->border, s->enlarged.get());
  RowPlan plan;
  plan_rows(&plan, s->window.window, lut);
  for (std::ptrdiff_t y = 0; y < s->y_size; ++y) {
    smooth_row(plan, s->enlarged.get() + (y + b) * stride + b, s->x_size, exclude_centre,
               slice + y * s->x_size);
  }
}

}  // namespace drovel

void drovel_smoothing(int three_by_three, unsigned char* image, float dt_x, float dt_y, int x_size,
                      int y_size, int /*z_size*/, const unsigned char* lut, int exclude_centre) {
  drovel::SliceSmoothing s;
  if (drovel::prepared(
          drovel::prepare_slice_smoothing(&s, three_by_three != 0, dt_x, dt_y, x_size, y_size))) {
    drovel::smooth_slice(&s, image, lut, exclude_centre != 0);
  }
}
