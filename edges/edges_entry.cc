// DrovelFilter3D.drovel_edges: edge detection, or edge strength, of one
// image of bytes or (the _u16 natives) of unsigned 16-bit samples.
#include <DrovelFilter3D.h>

#include "binding/native_frame.h"
#include "edges/edge_detection.h"

namespace {

// Shared body of the four native edge entry points below: it checks the arguments, packs the
// options into an EdgeRequest and runs the detection in place on the samples of the Java array.
// Sample follows from the array type, so jbyteArray and jshortArray go through the same steps, and
// the entry points differ only in that type and in the thread count.
template <class Array>
void detect_edges(JNIEnv* env, jboolean three_by_three, Array image, jboolean principle,
                  jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,
                  jint threads) {
  using Sample = typename drovel::HostArray<Array>::Sample;
  // Both checks come before the array's elements are used; if either fails, the call ends with the
  // image untouched.
  if (!drovel::sizes_fit_array(env, image, x_size, y_size, 1)) return;
  if (!drovel::threshold_fits(env, image, bt)) return;
  const drovel::EdgeRequest request{
      three_by_three != 0, principle != 0, thin != 0, max_no, x_size, y_size, drawing_mode};
  drovel::run_on_host_array(
      env, image, bt, 6, false, [&](Sample* elements, const unsigned char* lut) {
        // Filled in by the detection so that the failure raised in Java can carry its details.
        drovel::Shortage shortage;
        if (!drovel::detect_edges_in_place(elements, lut, request, threads, &shortage)) {
          drovel::fail_out_of_memory(env, shortage);
        }
        return true;
      });
}

}  // namespace

// JNI spells an underscore in a Java method name as _1, so this binds drovel_edges; the symbol
// must change together with the Java declaration.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges(
    JNIEnv* env, jclass /*cls*/, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode) {
  // Runs with a thread count of 1.
  detect_edges(env, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, 1);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded(
    JNIEnv* env, jclass /*cls*/, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,
    jint threads) {
  detect_edges(env, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, threads);
}

extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1u16(
    JNIEnv* env, jclass /*cls*/, jboolean three_by_three, jshortArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode) {
  detect_edges(env, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, 1);
}

// The jshortArray parameter alone selects the 16-bit instantiation.
extern "C" JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded_1u16(
    JNIEnv* env, jclass /*cls*/, jboolean three_by_three, jshortArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode,
    jint threads) {
  detect_edges(env, three_by_three, image, principle, thin, max_no, bt, x_size, y_size,
               drawing_mode, threads);
}
