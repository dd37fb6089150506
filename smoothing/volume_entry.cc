// DrovelFilter3D.drovel_smoothing3d: smooth a volume with a 3D mask, of
// bytes or (the _u16 natives) of unsigned 16-bit samples in a short[]; and
// its per-axis form, drovel_smoothing3d_axes, for voxels that are not cubes.
#include <DrovelFilter3D.h>

#include "binding/native_frame.h"

namespace {

template <class Array>
void smooth_volume(JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jfloat dt_x,
                   jfloat dt_y, jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size,
                   jboolean exclude_centre, jint threads, drovel::Leniency leniency = {}) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  drovel::HostClass host = drovel::host_of_call(env, cls);
  // A stop, at a report or within a slice, leaves the volume as it was: no
  // backup needed.
  drovel::run_on_host_array(env, image, false, [&](auto* samples) {
    return drovel::smooth_volume(samples, x_size, y_size, z_size, three_by_three != 0, dt_x, dt_y,
                                 dt_z, bt, exclude_centre != 0, threads,
                                 drovel::host_progress(&host), leniency);
  });
}

}  // namespace

// The three natives of one sample type (Array, and the names' suffix: none
// for bytes, _u16 for shorts): one distance threshold on one thread, the
// same with a thread count, one threshold per axis with a thread count.
#define DROVEL_VOLUME_NATIVES(Array, suffix, first_leniency)                                    \
  extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d##suffix(            \
      JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jfloat dt, jint bt,       \
      jint x_size, jint y_size, jint z_size, jboolean exclude_centre) {                        \
    smooth_volume(env, cls, three_by_three, image, dt, dt, dt, bt, x_size, y_size, z_size,     \
                  exclude_centre, 1, first_leniency);                                          \
  }                                                                                             \
  extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1threaded##suffix(  \
      JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jfloat dt, jint bt,       \
      jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {          \
    smooth_volume(env, cls, three_by_three, image, dt, dt, dt, bt, x_size, y_size, z_size,     \
                  exclude_centre, threads);                                                    \
  }                                                                                             \
  extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1axes##suffix(      \
      JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jfloat dt_x, jfloat dt_y, \
      jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre,    \
      jint threads) {                                                                           \
    smooth_volume(env, cls, three_by_three, image, dt_x, dt_y, dt_z, bt, x_size, y_size,       \
                  z_size, exclude_centre, threads);                                            \
  }

// Only the byte native the host has always had is lenient.
DROVEL_VOLUME_NATIVES(jbyteArray, , drovel::kFirstNatives)
DROVEL_VOLUME_NATIVES(jshortArray, _1u16, drovel::Leniency{})
