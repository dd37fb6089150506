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

// The two natives of one sample type (Array, and the names' suffix: none
// for bytes, _u16 for shorts): on one thread, and with a thread count.
#define DROVEL_EDGE_NATIVES(Array, suffix, first_leniency)                                      \
  extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges##suffix(                  \
      JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jboolean principle,       \
      jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode) {      \
    detect_edges(env, cls, three_by_three, image, principle, thin, max_no, bt, x_size, y_size, \
                 drawing_mode, 1, first_leniency);                                             \
  }                                                                                             \
  extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded##suffix(        \
      JNIEnv* env, jclass cls, jboolean three_by_three, Array image, jboolean principle,       \
      jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,        \
      jint threads) {                                                                           \
    detect_edges(env, cls, three_by_three, image, principle, thin, max_no, bt, x_size, y_size, \
                 drawing_mode, threads);                                                       \
  }

// Only the byte native the host has always had is lenient.
DROVEL_EDGE_NATIVES(jbyteArray, , drovel::kFirstNatives)
DROVEL_EDGE_NATIVES(jshortArray, _1u16, drovel::Leniency{})
