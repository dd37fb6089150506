// The threaded stack and volume smoothing on prepared scratch storage, for
// the exported routines and the host's threaded natives alike.
#ifndef DROVEL_SMOOTHING_THREADED_SMOOTHING_H
#define DROVEL_SMOOTHING_THREADED_SMOOTHING_H

#include <jni.h>

#include "slice_smoothing.h"
#include "volume_smoothing.h"

namespace drovel {

// Smooths z_size slices of the prepared size slice by slice, reporting
// (i, z_size) after slice i from the calling thread.
void smooth_stack_threaded(SliceSmoothing& s, JNIEnv* env, jclass cls, unsigned char* image,
                           int z_size, const unsigned char* lut, bool exclude_centre, int threads);

// Smooths the prepared volume, with the progress reports of smooth_volume.
void smooth_volume_threaded(VolumeSmoothing& s, JNIEnv* env, jclass cls, unsigned char* image,
                            const unsigned char* lut, bool exclude_centre, int threads);

}  // namespace drovel

#endif
