// The C interface's operations as C++ templates over the sample type, for
// the C functions and for the JNI natives, which add their own frame.
#ifndef DROVEL_INTERFACE_CALLS_H
#define DROVEL_INTERFACE_CALLS_H

#include "common/progress.h"
#include "drovel_c.h"

namespace drovel {

// What the specified natives of the Java host take beyond the C
// interface's rules, as they always have: any brightness threshold for
// bytes (a negative one builds its absolute value's table; 0 weighs every
// neighbour 0), any geometric threshold, and no slices at all.
struct Leniency {
  bool any_bt = false;
  bool any_max_no = false;
  bool no_slices = false;
};

// Sample: unsigned char or unsigned short. Each returns the status and
// sets the calling thread's message; nothing is thrown.
template <class Sample>
drovel_status smooth_slices(Sample* image, int x_size, int y_size, int z_size, bool flat,
                            float dt_x, float dt_y, int bt, bool exclude_centre, int threads,
                            const Progress& progress, Leniency leniency = {});

template <class Sample>
drovel_status smooth_volume(Sample* image, int x_size, int y_size, int z_size, bool flat,
                            float dt_x, float dt_y, float dt_z, int bt, bool exclude_centre,
                            int threads, const Progress& progress, Leniency leniency = {});

template <class Sample>
drovel_status smooth_classic(Sample* image, int x_size, int y_size, bool flat, float dt, int bt,
                             const Progress& progress);

// Edges (strength clear) or the edge strength of one image; with `mask`,
// the edge pixels as 1 there and the image left as it is.
template <class Sample>
drovel_status detect_edges(Sample* image, int x_size, int y_size, bool flat, bool strength,
                           int bt, int max_no, bool thin, int drawing_mode, int threads,
                           const Progress& progress, Leniency leniency = {},
                           unsigned char* mask = nullptr);

}  // namespace drovel

#endif
