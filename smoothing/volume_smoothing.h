// Volume smoothing with its scratch storage prepared before the volume is
// touched.
#ifndef DROVEL_SMOOTHING_VOLUME_SMOOTHING_H
#define DROVEL_SMOOTHING_VOLUME_SMOOTHING_H

#include <jni.h>

#include <memory>

#include "slice_smoothing.h"
#include "window.h"

namespace drovel {

struct VolumeSmoothing {
  int x_size = 0, y_size = 0, z_size = 0, border = 1;
  bool flat = false;
  std::unique_ptr<unsigned char[]> enlarged;
  WindowStorage window;
};

// Sizes the box and allocates the enlarged copy and the mask. The
// thresholds are read only when three_by_three is clear.
Preparation prepare_volume_smoothing(VolumeSmoothing* s, bool three_by_three, float dt_x,
                                     float dt_y, float dt_z, int x_size, int y_size, int z_size);

// Smooths the volume in place, reporting progress before each slice.
void smooth_volume(VolumeSmoothing* s, JNIEnv* env, jclass cls, unsigned char* volume,
                   const unsigned char* lut, bool exclude_centre);

}  // namespace drovel

#endif
