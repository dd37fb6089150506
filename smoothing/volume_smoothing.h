// Volume smoothing with its scratch storage prepared before the volume is
// touched.
#ifndef DROVEL_SMOOTHING_VOLUME_SMOOTHING_H
#define DROVEL_SMOOTHING_VOLUME_SMOOTHING_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/scratch.h"
#include "smoothing/slice_smoothing.h"
#include "smoothing/window.h"

namespace drovel {

template <class Sample>
struct BasicVolumeSmoothing {
  int x_size = 0, y_size = 0, z_size = 0, border = 1;
  bool flat = false;
  ScratchArray<Sample> enlarged;
  WindowStorage window;
  // Rows bands done per slice, so that progress follows the slices in order.
  std::unique_ptr<std::atomic<std::int64_t>[]> bands_done;
  Shortage shortage;  // what could not be allocated, after kOutOfMemory
};
using VolumeSmoothing = BasicVolumeSmoothing<unsigned char>;
using VolumeSmoothingU16 = BasicVolumeSmoothing<std::uint16_t>;

// Sizes the box and allocates the enlarged copy and the mask. The
// thresholds are read only when three_by_three is clear. go_on, when
// given, is asked while the mask is made (kStopped).
template <class Sample>
Preparation prepare_volume_smoothing(BasicVolumeSmoothing<Sample>* s, bool three_by_three,
                                     float dt_x, float dt_y, float dt_z, int x_size, int y_size,
                                     int z_size, FunctionRef<bool()> go_on = nullptr);

}  // namespace drovel

#endif
