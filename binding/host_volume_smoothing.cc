// drovel_smoothing3d for callers that hold a JNI environment: its progress
// goes to the host class's setProgress, and stops when that throws.
#include "binding/native_frame.h"

void drovel_smoothing3d(JNIEnv* env, jclass cls, int three_by_three, unsigned char* image,
                        float dt_x, float dt_y, float dt_z, int x_size, int y_size, int z_size,
                        const unsigned char* lut, int exclude_centre) {
  drovel::HostClass host{env, cls};
  const drovel::Progress progress = drovel::host_progress(&host);
  drovel_smoothing3d(progress.callback, progress.context, three_by_three, image, dt_x, dt_y, dt_z,
                     x_size, y_size, z_size, lut, exclude_centre);
}
