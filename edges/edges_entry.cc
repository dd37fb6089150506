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

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded(
    JNIEnv* env, jclass /*cls*/, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,
    jint threads) {
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, 1)) return;
  const drovel::EdgeRequest request{three_by_three != 0, principle != 0, thin != 0, max_no,
                                    x_size, y_size, drawing_mode};
  drovel::run_on_host_array(env, image, bt, 6, [&](unsigned char* elements, const unsigned char* lut) {
    drovel::detect_edges_in_place(elements, lut, request, threads);
  });
}

void drovel_edges_threaded(int three_by_three, unsigned char* image, int principle, int thin,
                           int max_no, int bt, int x_size, int y_size, int drawing_mode,
                           int threads) {
  if (image == nullptr || x_size <= 0 || y_size <= 0) return;
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, bt, 6);
  if (lut == nullptr) {
    drovel::report_out_of_memory();
    return;
  }
  const drovel::EdgeRequest request{three_by_three != 0, principle != 0, thin != 0, max_no,
                                    x_size, y_size, drawing_mode};
  drovel::detect_edges_in_place(image, lut, request, threads);
  drovel::free_brightness_lut(lut);
}
