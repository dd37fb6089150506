// DrovelFilter3D.drovel_edges: edge detection, or edge strength, of one image.
#include "DrovelFilter3D.h"
#include "../binding/native_frame.h"
#include "edge_detection.h"

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges(
    JNIEnv* env, jclass /*cls*/, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, 1)) return;
  const drovel::EdgeRequest request{three_by_three != 0, principle != 0, thin != 0, max_no,
                                    x_size, y_size, drawing_mode};
  drovel::run_on_host_array(env, image, bt, 6, [&](unsigned char* elements, const unsigned char* lut) {
    drovel::detect_edges_in_place(elements, lut, request);
  });
}
