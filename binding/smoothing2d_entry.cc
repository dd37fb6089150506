// DrovelFilter3D.drovel_smoothing2d: smooth a stack slice by slice, of
// bytes or (the _u16 natives) of unsigned 16-bit samples in a short[]; and
// its per-axis form, drovel_smoothing2d_axes.
#include <DrovelFilter3D.h>

#include "binding/native_frame.h"
#include "smoothing/threaded_smoothing.h"

namespace {

// axes: 1 when one threshold serves both axes (the message names one), 2
// for the per-axis native.
template <class Array>
void smooth_stack(JNIEnv* env, jclass cls, jboolean three_by_three, Array image, int axes,
                  jfloat dt_x, jfloat dt_y, jint bt, jint x_size, jint y_size, jint z_size,
                  jboolean exclude_centre, jint threads) {
  using Sample = typename drovel::HostArray<Array>::Sample;
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  if (!drovel::threshold_fits(env, image, bt)) return;
  // One enlarged copy and mask serve every slice; they are allocated before
  // the first slice is written, so running out of memory changes nothing.
  drovel::BasicSliceSmoothing<Sample> smoothing;
  // Without slices there is nothing to smooth, nor any copy to size.
  const bool none = z_size == 0;
  const drovel::Preparation preparation = drovel::prepare_slice_smoothing(
      &smoothing, three_by_three != 0, dt_x, dt_y, none ? 0 : x_size, none ? 0 : y_size);
  const float dts[2] = {dt_x, dt_y};
  if (!drovel::smoothing_ready(env, preparation, smoothing.shortage, dts, axes,
                               drovel::kSliceThresholdLimit, x_size, y_size, z_size)) {
    return;
  }
  drovel::HostClass host{env, cls};
  drovel::run_on_host_array(
      env, image, bt, 2, true, [&](Sample* elements, const unsigned char* lut) {
        return drovel::smooth_stack_threaded(smoothing, drovel::host_progress(&host), elements,
                                             z_size, lut, exclude_centre != 0, threads);
      });
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre) {
  smooth_stack(env, cls, three_by_three, image, 1, dt, dt, bt, x_size, y_size, z_size,
               exclude_centre, 1);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  smooth_stack(env, cls, three_by_three, image, 1, dt, dt, bt, x_size, y_size, z_size,
               exclude_centre, threads);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre) {
  smooth_stack(env, cls, three_by_three, image, 1, dt, dt, bt, x_size, y_size, z_size,
               exclude_centre, 1);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1threaded_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  smooth_stack(env, cls, three_by_three, image, 1, dt, dt, bt, x_size, y_size, z_size,
               exclude_centre, threads);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1axes(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt_x, jfloat dt_y,
    jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  smooth_stack(env, cls, three_by_three, image, 2, dt_x, dt_y, bt, x_size, y_size, z_size,
               exclude_centre, threads);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1axes_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt_x, jfloat dt_y,
    jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  smooth_stack(env, cls, three_by_three, image, 2, dt_x, dt_y, bt, x_size, y_size, z_size,
               exclude_centre, threads);
}
