// Preparing the volume smoothing: the 3D window and the enlarged copy.
#include "smoothing/volume_smoothing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "drovel.h"

namespace drovel {

// Turns the thresholds and sizes into what the volume smoothing works with: extents, border,
// enlarged copy, per-slice counters and window. Refusals that need no memory come first, then the
// allocations. The window is built last, as its offsets depend on the strides of the enlarged
// copy. Running out of memory also fills s->shortage.
template <class Sample>
Preparation prepare_volume_smoothing(BasicVolumeSmoothing<Sample>* s, bool three_by_three,
                                     float dt_x, float dt_y, float dt_z, int x_size, int y_size,
                                     int z_size, FunctionRef<bool()> go_on) {
  int rx = 1, ry = 1, rz = 1;
  if (!three_by_three && (!gaussian_half_extent(dt_x, &rx) || !gaussian_half_extent(dt_y, &ry) ||
                          !gaussian_half_extent(dt_z, &rz) || !window_fits(rx, ry, rz))) {
    return Preparation::kBadThreshold;
  }
  s->x_size = x_size;
  s->y_size = y_size;
  s->z_size = z_size;
  s->flat = three_by_three;
  // One border serves all three axes, so it takes the widest: thresholds 1, 1 and 3 give
  // half-extents 3, 3 and 7 and a border of 7.
  s->border = std::max({rx, ry, rz});
  if (x_size <= 0 || y_size <= 0 || z_size <= 0) return Preparation::kReady;  // nothing to smooth
  const int sides[3] = {x_size, y_size, z_size};
  std::size_t bytes = 0;
  // The count is a product of sides, so it is in samples; dividing by the sample size keeps the
  // size in bytes within range for 16-bit samples too, with room for the slack.
  if (!enlarged_bytes(sides, 3, s->border, &bytes) || bytes > PTRDIFF_MAX / sizeof(Sample) - 256) {
    return Preparation::kTooLarge;
  }
  s->enlarged = take_scratch_array<Sample>(bytes + kEnlargedSlack);
  if (s->enlarged) std::memset(s->enlarged.get() + bytes, 0, kEnlargedSlack * sizeof(Sample));
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(x_size) + 2 * s->border;
  const std::ptrdiff_t slice = row * (static_cast<std::ptrdiff_t>(y_size) + 2 * s->border);
  if (!s->enlarged) {
    s->shortage = {"enlarged copy", (bytes + kEnlargedSlack) * sizeof(Sample)};
    return Preparation::kOutOfMemory;
  }
  s->bands_done.reset(new (std::nothrow) std::atomic<std::int64_t>[z_size]);
  if (!s->bands_done) {
    s->shortage = {"slice counters", sizeof(std::atomic<std::int64_t>) * z_size};
    return Preparation::kOutOfMemory;
  }
  bool stopped = false;
  const bool built = three_by_three
                         ? build_flat_window(&s->window, false, row, slice, 199, &s->shortage)
                         : build_gaussian_window(&s->window, rx, ry, rz, dt_x, dt_y, dt_z, row,
                                                 slice, 19999, &s->shortage, go_on, &stopped);
  // Tested before built, because a stop also makes the builder return false and would pass for a
  // lack of memory.
  if (stopped) return Preparation::kStopped;
  return built ? Preparation::kReady : Preparation::kOutOfMemory;
}

template Preparation prepare_volume_smoothing(VolumeSmoothing*, bool, float, float, float, int, int,
                                              int, FunctionRef<bool()>);
template Preparation prepare_volume_smoothing(VolumeSmoothingU16*, bool, float, float, float, int,
                                              int, int, FunctionRef<bool()>);

}  // namespace drovel
