// DrovelFilter3D.drovel_smoothing3d: smooth a volume with a 3D mask.
#include "../binding/native_frame.h"
#include "DrovelFilter3D.h"
#include "threaded_smoothing.h"
#include "volume_smoothing.h"

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  drovel::VolumeSmoothing smoothing;
  if (!drovel::smoothing_ready(env,
                               drovel::prepare_volume_smoothing(&smoothing, three_by_three != 0, dt,
                                                                dt, dt, x_size, y_size, z_size),
                               dt, x_size, y_size, z_size)) {
    return;
  }
  drovel::run_on_host_array(
      env, image, bt, 2, [&](unsigned char* elements, const unsigned char* lut) {
        drovel::smooth_volume(&smoothing, env, cls, elements, lut, exclude_centre != 0);
      });
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  drovel::VolumeSmoothing smoothing;
  if (!drovel::smoothing_ready(env,
                               drovel::prepare_volume_smoothing(&smoothing, three_by_three != 0, dt,
                                                                dt, dt, x_size, y_size, z_size),
                               dt, x_size, y_size, z_size)) {
    return;
  }
  drovel::run_on_host_array(env, image, bt, 2,
                            [&](unsigned char* elements, const unsigned char* lut) {
                              drovel::smooth_volume_threaded(smoothing, env, cls, elements, lut,
                                                             exclude_centre != 0, threads);
                            });
}
