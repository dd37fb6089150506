// Preparing the slice smoothing: the window and the enlarged copy.
#include "smoothing/slice_smoothing.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "drovel.h"

namespace drovel {

// Turns the slice size and thresholds into the scratch storage the smoothing runs on: window
// extents first, then the enlarged copy, then the window itself. Each step needs the one before,
// since the border comes from the extents and the row offsets from the stride. A failure returns
// at once with its own Preparation value, and no pixel is read here.
template <class Sample>
Preparation prepare_slice_smoothing(BasicSliceSmoothing<Sample>* s, bool three_by_three, float dt_x,
                                    float dt_y, int x_size, int y_size, FunctionRef<bool()> go_on) {
  int rx = 1, ry = 1;
  if (!three_by_three && (!gaussian_half_extent(dt_x, &rx) || !gaussian_half_extent(dt_y, &ry) ||
                          !window_fits(rx, ry, 0))) {
    return Preparation::kBadThreshold;
  }
  s->x_size = x_size;
  s->y_size = y_size;
  s->border = rx > ry ? rx : ry;
  if (x_size <= 0 || y_size <= 0) return Preparation::kReady;  // nothing to smooth
  const int sides[2] = {x_size, y_size};
  std::size_t bytes = 0;
  // Despite its name, bytes counts samples, so the limit is divided by the sample size.
  if (!enlarged_bytes(sides, 2, s->border, &bytes) || bytes > PTRDIFF_MAX / sizeof(Sample) - 256) {
    return Preparation::kTooLarge;
  }
  s->enlarged = take_scratch_array<Sample>(bytes + kEnlargedSlack);
  if (s->enlarged) std::memset(s->enlarged.get() + bytes, 0, kEnlargedSlack * sizeof(Sample));
  // A 640-pixel row with border 3 gives a stride of 646.
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(x_size) + 2 * s->border;
  if (!s->enlarged) {
    s->shortage = {"enlarged copy", (bytes + kEnlargedSlack) * sizeof(Sample)};
    return Preparation::kOutOfMemory;
  }
  bool stopped = false;
  const bool built = three_by_three
                         ? build_flat_window(&s->window, true, stride, 0, 99, &s->shortage)
                         : build_gaussian_window(&s->window, rx, ry, 0, dt_x, dt_y, 1.0f, stride, 0,
                                                 9999, &s->shortage, go_on, &stopped);
  // Tested before built, so that a stop is not reported as a memory shortage.
  if (stopped) return Preparation::kStopped;
  return built ? Preparation::kReady : Preparation::kOutOfMemory;
}

template Preparation prepare_slice_smoothing(SliceSmoothing*, bool, float, float, int, int,
                                             FunctionRef<bool()>);
template Preparation prepare_slice_smoothing(SliceSmoothingU16*, bool, float, float, int, int,
                                             FunctionRef<bool()>);

}  // namespace drovel
