// DrovelFilter3D.drovel_edges: edge detection, or edge strength, of one
// image of bytes or (the _u16 natives) of unsigned 16-bit samples.
#include <DrovelFilter3D.h>

#include "binding/native_frame.h"

namespace {

// The edge natives report no progress to the host, but its stopRequested()
// is asked before the image and within it. A stop leaves the image as it
// was: the array needs no backup.
template <class Array>
void detect_edges(JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jboolean principle,
                  jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,
                  jint threads, drovel::Leniency leniency = {}) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, 1)) return;
  drovel::HostClass host = drovel::host_of_call(env, cls);
  drovel::run_on_host_array(env, image, false, [&](auto* samples) {
    return drovel::detect_edges(samples, x_size, y_size, three_by_three != 0, principle != 0, bt,
                                max_no, thin != 0, drawing_mode, threads,
                                drovel::host_stop_polls(&host), leniency);
  });
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode) {
  detect_edges(env, cls, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, 1, drovel::kFirstNatives);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,
    jint threads) {
  detect_edges(env, cls, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, threads);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode) {
  detect_edges(env, cls, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, 1);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,
    jint threads) {
  detect_edges(env, cls, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, threads);
}
