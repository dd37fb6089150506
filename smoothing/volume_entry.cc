// DrovelFilter3D.drovel_smoothing3d: smooth a volume with a 3D mask, of
// bytes or (the _u16 natives) of unsigned 16-bit samples in a short[]; and
// its per-axis form, drovel_smoothing3d_axes, for voxels that are not cubes.
#include <DrovelFilter3D.h>

#include "binding/native_frame.h"
#include "smoothing/threaded_smoothing.h"
#include "smoothing/volume_smoothing.h"

namespace {

// axes: 1 when one threshold serves every axis (the message names one), 3
// for the per-axis native.
template <class Array>
void smooth_volume(JNIEnv* env, jclass cls, jboolean three_by_three, Array image, int axes,
                   jfloat dt_x, jfloat dt_y, jfloat dt_z, jint bt, jint x_size, jint y_size,
                   jint z_size, jboolean exclude_centre, jint threads) {
  using Sample = typename drovel::HostArray<Array>::Sample;
  // The sizes are held against the array before any storage is sized from them.
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  if (!drovel::threshold_fits(env, image, bt)) return;
  drovel::BasicVolumeSmoothing<Sample> smoothing;
  // All scratch storage is obtained before the array's elements are asked for, so a failure here
  // leaves the volume as it was. The result is judged by smoothing_ready, which also gets the
  // shortage for its message.
  const drovel::Preparation preparation = drovel::prepare_volume_smoothing(
      &smoothing, three_by_three != 0, dt_x, dt_y, dt_z, x_size, y_size, z_size);
  const float dts[3] = {dt_x, dt_y, dt_z};
  if (!drovel::smoothing_ready(env, preparation, smoothing.shortage, dts, axes,
                               drovel::kVolumeThresholdLimit, x_size, y_size, z_size)) {
    return;
  }
  // Lives on this stack frame because host_progress takes its address, so it must outlast the run
  // below. A JNIEnv is valid only on its own thread, which is why the reports have to come from
  // the calling thread.
  drovel::HostClass host{env, cls};
  drovel::run_on_host_array(
      env, image, bt, 2, false, [&](Sample* elements, const unsigned char* lut) {
        // False means that the host asked to stop and that the elements already hold their old
        // values again.
        return drovel::smooth_volume_threaded(smoothing, drovel::host_progress(&host), elements,
                                              lut, exclude_centre != 0, threads);
      });
}

}  // namespace

// The single threshold is passed for all three axes, with axes 1 and one thread. In a JNI name _1
// stands for an underscore, so these names must match the Java declarations exactly or the native
// is not found.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre) {
  smooth_volume(env, cls, three_by_three, image, 1, dt, dt, dt, bt, x_size, y_size, z_size, exclude_centre, 1);
}

// Differs from the form above only in that the caller chooses the number of threads.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  smooth_volume(env, cls, three_by_three, image, 1, dt, dt, dt, bt, x_size, y_size, z_size, exclude_centre,
                threads);
}

// The jshortArray argument selects 16-bit samples through HostArray; the rest of the path is the
// shared template.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre) {
  smooth_volume(env, cls, three_by_three, image, 1, dt, dt, dt, bt, x_size, y_size, z_size, exclude_centre, 1);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1threaded_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  smooth_volume(env, cls, three_by_three, image, 1, dt, dt, dt, bt, x_size, y_size, z_size, exclude_centre,
                threads);
}

// Passes axes 3, so that the check of the thresholds treats dt_x, dt_y and dt_z as separate
// values.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1axes(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt_x, jfloat dt_y,
    jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre,
    jint threads) {
  smooth_volume(env, cls, three_by_three, image, 3, dt_x, dt_y, dt_z, bt, x_size, y_size, z_size,
                exclude_centre, threads);
}

// The per-axis form on 16-bit samples, with the sample type again taken from the array type.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1axes_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt_x, jfloat dt_y,
    jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre,
    jint threads) {
  smooth_volume(env, cls, three_by_three, image, 3, dt_x, dt_y, dt_z, bt, x_size, y_size, z_size,
                exclude_centre, threads);
}
