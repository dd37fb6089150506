// Volume smoothing with a 3D Gaussian box or the flat 3x3x3 block.
#include "volume_smoothing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "drovel.h"
#include "mirror_border.h"

namespace drovel {

Preparation prepare_volume_smoothing(VolumeSmoothing* s, bool three_by_three, float dt_x,
                                     float dt_y, float dt_z, int x_size, int y_size, int z_size) {
  int rx = 1, ry = 1, rz = 1;
  if (!three_by_three && (!gaussian_half_extent(dt_x, &rx) || !gaussian_half_extent(dt_y, &ry) ||
                          !gaussian_half_extent(dt_z, &rz))) {
    return Preparation::kBadThreshold;
  }
  s->x_size = x_size;
  s->y_size = y_size;
  s->z_size = z_size;
  s->flat = three_by_three;
  s->border = std::max({rx, ry, rz});
  if (x_size <= 0 || y_size <= 0 || z_size <= 0) return Preparation::kReady;  // nothing to smooth
  const int sides[3] = {x_size, y_size, z_size};
  std::size_t bytes = 0;
  if (!enlarged_bytes(sides, 3, s->border, &bytes)) return Preparation::kBadThreshold;
  s->enlarged.reset(new (std::nothrow) unsigned char[bytes + kEnlargedSlack]);
  if (s->enlarged) std::memset(s->enlarged.get() + bytes, 0, kEnlargedSlack);
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(x_size) + 2 * s->border;
  const std::ptrdiff_t slice = row * (static_cast<std::ptrdiff_t>(y_size) + 2 * s->border);
  const bool built = three_by_three ? build_flat_window(&s->window, false, row, slice, 199)
                                    : build_gaussian_window(&s->window, rx, ry, rz, dt_x, dt_y,
                                                            dt_z, row, slice, 19999);
  if (!s->enlarged || !built) return Preparation::kOutOfMemory;
  return Preparation::kReady;
}

void smooth_volume(VolumeSmoothing* s, JNIEnv* env, jclass cls, unsigned char* volume,
                   const unsigned char* lut, bool exclude_centre) {
  const std::ptrdiff_t b = s->border;
  const std::ptrdiff_t row = s->x_size + 2 * b;
  const std::ptrdiff_t slice = row * (s->y_size + 2 * b);
  const bool empty = s->x_size <= 0 || s->y_size <= 0 || s->z_size <= 0;
  if (!empty) mirror_volume(volume, s->x_size, s->y_size, s->z_size, s->border, s->enlarged.get());
  const int enlarged_depth = s->z_size + 2 * s->border;
  unsigned char* out = volume;
  RowPlan plan;
  if (!empty) plan_rows(&plan, s->window.window, lut);
  for (std::ptrdiff_t z = 0; z < s->z_size; ++z) {
    // The flat path counts slices of the enlarged copy, the Gaussian path
    // slices of the volume; both report the enlarged depth as the maximum.
    setProgress(env, cls, static_cast<int>(s->flat ? z + 1 : z), enlarged_depth);
    if (empty) continue;
    const unsigned char* centre_slice = s->enlarged.get() + (z + b) * slice + b * row + b;
    for (std::ptrdiff_t y = 0; y < s->y_size; ++y) {
      smooth_row(plan, centre_slice + y * row, s->x_size, exclude_centre, out);
      out += s->x_size;
    }
  }
}

}  // namespace drovel

void drovel_smoothing3d(JNIEnv* env, jclass cls, int three_by_three, unsigned char* image,
                        float dt_x, float dt_y, float dt_z, int x_size, int y_size, int z_size,
                        const unsigned char* lut, int exclude_centre) {
  drovel::VolumeSmoothing s;
  if (drovel::prepared(drovel::prepare_volume_smoothing(&s, three_by_three != 0, dt_x, dt_y, dt_z,
                                                        x_size, y_size, z_size))) {
    drovel::smooth_volume(&s, env, cls, image, lut, exclude_centre != 0);
  }
}
