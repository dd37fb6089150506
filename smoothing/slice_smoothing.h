// Slice smoothing with scratch storage prepared once and reused, so that a
// stack is either smoothed whole or, when memory runs out, left untouched.
#ifndef DROVEL_SMOOTHING_SLICE_SMOOTHING_H
#define DROVEL_SMOOTHING_SLICE_SMOOTHING_H

#include <cstdint>
#include <memory>

#include "common/function_ref.h"
#include "common/scratch.h"
#include "common/kept_scratch.h"
#include "smoothing/window.h"

namespace drovel {

// kTooLarge: the image with the window's border around it has a side past
// INT_MAX or more bytes than can be addressed.
// kStopped: the go_on of the preparation said stop while the mask was made.
enum class Preparation { kReady, kBadThreshold, kTooLarge, kOutOfMemory, kStopped };

// Scratch of the slice smoothing of samples of type Sample (8 or 16 bits).
template <class Sample>
struct BasicSliceSmoothing {
  int x_size = 0, y_size = 0, border = 1;
  ScratchArray<Sample> enlarged;
  WindowStorage window;
  Shortage shortage;  // what could not be allocated, after kOutOfMemory
};
using SliceSmoothing = BasicSliceSmoothing<unsigned char>;
using SliceSmoothingU16 = BasicSliceSmoothing<std::uint16_t>;

// Sizes the window and allocates the enlarged copy and the mask for slices
// of x_size * y_size pixels. The thresholds are read only when
// three_by_three is clear.
template <class Sample>
Preparation prepare_slice_smoothing(BasicSliceSmoothing<Sample>* s, bool three_by_three, float dt_x,
                                    float dt_y, int x_size, int y_size,
                                    FunctionRef<bool()> go_on = nullptr);

// True when a preparation is ready; reports "Not enough memory! " when it
// ran out. A bad threshold leaves the image unchanged without a word.
inline bool prepared(Preparation preparation) {
  if (preparation == Preparation::kOutOfMemory) report_out_of_memory();
  return preparation == Preparation::kReady;
}

}  // namespace drovel

#endif
