// DrovelFilter3D.drovel_smoothing2d: smooth a stack slice by slice.
#include <cstddef>

#include "../smoothing/threaded_smoothing.h"
#include "DrovelFilter3D.h"
#include "native_frame.h"

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  // One enlarged copy and mask serve every slice; they are allocated before
  // the first slice is written, so running out of memory changes nothing.
  drovel::SliceSmoothing smoothing;
  if (!drovel::smoothing_ready(
          env,
          drovel::prepare_slice_smoothing(&smoothing, three_by_three != 0, dt, dt, x_size, y_size),
          dt, x_size, y_size, z_size)) {
    return;
  }
  const std::ptrdiff_t slice_pixels = static_cast<std::ptrdiff_t>(x_size) * y_size;
  drovel::run_on_host_array(
      env, image, bt, 2, [&](unsigned char* elements, const unsigned char* lut) {
        for (jint i = 0; i < z_size; ++i) {
          drovel::smooth_slice(&smoothing, elements + slice_pixels * i, lut, exclude_centre != 0);
          setProgress(env, cls, i, z_size);
        }
      });
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  drovel::SliceSmoothing smoothing;
  if (!drovel::smoothing_ready(
          env,
          drovel::prepare_slice_smoothing(&smoothing, three_by_three != 0, dt, dt, x_size, y_size),
          dt, x_size, y_size, z_size)) {
    return;
  }
  drovel::run_on_host_array(env, image, bt, 2,
                            [&](unsigned char* elements, const unsigned char* lut) {
                              drovel::smooth_stack_threaded(smoothing, env, cls, elements, z_size,
                                                            lut, exclude_centre != 0, threads);
                            });
}
