// DrovelFilter3D.drovel_smoothing3d_axes: the volume smoothing with a
// distance threshold of its own along each axis, for hosts whose voxels are
// not cubes; bytes, or (_u16) unsigned 16-bit samples in a short[].
#include <DrovelFilter3D.h>

#include "binding/native_frame.h"
#include "smoothing/threaded_smoothing.h"
#include "smoothing/volume_smoothing.h"

namespace {

// Both natives run through here. The two checks and the preparation come first and each can end
// the call, so the smoothing starts only after they have all succeeded. The type of image is
// deduced and picks Sample, and with it the byte or the 16-bit code.
template <class Array>
void smooth_volume_axes(JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jfloat dt_x,
                        jfloat dt_y, jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size,
                        jboolean exclude_centre, jint threads) {
  using Sample = typename drovel::HostArray<Array>::Sample;
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, z_size)) return;
  if (!drovel::threshold_fits(env, image, bt)) return;
  drovel::BasicVolumeSmoothing<Sample> smoothing;
  // The slice natives pass x and y as 0 when the stack is empty; here the sizes go in as they
  // came, a z_size of 0 included.
  const drovel::Preparation preparation = drovel::prepare_volume_smoothing(
      &smoothing, three_by_three != 0, dt_x, dt_y, dt_z, x_size, y_size, z_size);
  // One threshold per axis, in x, y, z order; the 3 passed below is their count.
  const float dts[3] = {dt_x, dt_y, dt_z};
  if (!drovel::smoothing_ready(env, preparation, smoothing.shortage, dts, 3,
                               drovel::kVolumeThresholdLimit, x_size, y_size, z_size)) {
    return;
  }
  // The progress callback is built from the address of host, so host must stay in scope until
  // run_on_host_array returns.
  drovel::HostClass host{env, cls};
  drovel::run_on_host_array(
      env, image, bt, 2, false, [&](Sample* elements, const unsigned char* lut) {
        return drovel::smooth_volume_threaded(smoothing, drovel::host_progress(&host), elements,
                                              lut, exclude_centre != 0, threads);
      });
}

}  // namespace

// JNI finds the native by this symbol, where _1 stands for an underscore in the Java name, so the
// two must change together.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1axes(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt_x, jfloat dt_y,
    jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre,
    jint threads) {
  smooth_volume_axes(env, cls, three_by_three, image, dt_x, dt_y, dt_z, bt, x_size, y_size, z_size,
                     exclude_centre, threads);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1axes_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt_x, jfloat dt_y,
    jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre,
    jint threads) {
  smooth_volume_axes(env, cls, three_by_three, image, dt_x, dt_y, dt_z, bt, x_size, y_size, z_size,
                     exclude_centre, threads);
}
