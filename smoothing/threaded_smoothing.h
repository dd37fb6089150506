// The stack and volume smoothing on prepared scratch storage, on any number
// of threads, for the exported routines and the host's natives alike.
#ifndef DROVEL_SMOOTHING_THREADED_SMOOTHING_H
#define DROVEL_SMOOTHING_THREADED_SMOOTHING_H

#include "common/progress.h"
#include "smoothing/slice_smoothing.h"
#include "smoothing/volume_smoothing.h"

namespace drovel {

// Smooths z_size slices of the prepared size, several side by side on
// several threads (each with an enlarged copy of its own, beside the
// prepared one), reporting (i, z_size) after slice i, in order, from the
// calling thread. One thread runs the same code as many, so every caller
// goes through here. False when the progress asked to stop: the slices up
// to the last report stay smoothed, every later one as it was.
template <class Sample>
bool smooth_stack_threaded(BasicSliceSmoothing<Sample>& s, const Progress& progress, Sample* image,
                           int z_size, const unsigned char* lut, bool exclude_centre, int threads);

// Smooths the prepared volume, reporting before each slice z
// (z, z_size + 2 border), or (z + 1, z_size + 2) with the flat block.
// False when the progress asked to stop: the volume is then restored.
template <class Sample>
bool smooth_volume_threaded(BasicVolumeSmoothing<Sample>& s, const Progress& progress,
                            Sample* image, const unsigned char* lut, bool exclude_centre,
                            int threads);

// Both ask a progress that takes polls whether to stop between reports
// (common/stop_polls.h), after units of a few milliseconds of work; a stop
// within a slice puts the slice back (the volume: the whole volume) as it
// was.

}  // namespace drovel

#endif
