// The frame every native method shares: check the sizes against the host's
// array, obtain its elements, build the brightness similarity table, run the
// operation, release the table and hand the elements back.
#ifndef DROVEL_BINDING_NATIVE_FRAME_H
#define DROVEL_BINDING_NATIVE_FRAME_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "binding/drovel_jni.h"
#include "common/progress.h"
#include "common/scratch.h"
#include "smoothing/slice_smoothing.h"

namespace drovel {

// The host class of a running native call, as the context of its progress.
struct HostClass {
  JNIEnv* env;
  jclass cls;
};

// Progress that goes to the host class's setProgress.
Progress host_progress(HostClass* host);

// Throws java.lang.IllegalArgumentException with `message`.
void throw_illegal_argument(JNIEnv* env, const char* message);

// Reports "Not enough memory! " and throws java.lang.OutOfMemoryError
// naming what could not be allocated, so that Java callers learn of it.
void fail_out_of_memory(JNIEnv* env, const Shortage& shortage);

// False, with an exception pending, when the array is null, a size is
// negative, or x_size * y_size * z_size exceeds the array's length (in
// elements: bytes or shorts).
bool sizes_fit_array(JNIEnv* env, jarray array, jint x_size, jint y_size, jint z_size);

// The brightness threshold a native can build its table from: any for bytes,
// as ever; 0..65535 for shorts, the differences the 16-bit table covers.
// False, with an IllegalArgumentException pending, otherwise.
inline bool threshold_fits(JNIEnv* /*env*/, jbyteArray /*array*/, jint /*bt*/) { return true; }
bool threshold_fits(JNIEnv* env, jshortArray array, jint bt);

// True when the smoothing's scratch storage is ready; otherwise throws the
// IllegalArgumentException of a bad distance threshold (naming `limit`, the
// largest accepted) or of sizes too large to smooth, or fails with
// OutOfMemoryError, and returns false with the array untouched.
bool smoothing_ready(JNIEnv* env, Preparation preparation, const Shortage& shortage, jfloat dt,
                     float limit, jint x_size, jint y_size, jint z_size);

// The same for per-axis thresholds dts[0 .. axes - 1] (x, y, then z). One
// axis gives the message above; more name each axis and the window's limit
// of 2147483647 entries, which their half-extents together must respect
// (`limit` holds for one threshold on every axis only).
bool smoothing_ready(JNIEnv* env, Preparation preparation, const Shortage& shortage,
                     const float* dts, int axes, float limit, jint x_size, jint y_size,
                     jint z_size);

// What differs between the host's byte[] (8-bit samples) and short[]
// (unsigned 16-bit samples): how the elements are had and given back, and
// which brightness similarity table goes with them.
template <class Array>
struct HostArray;

template <>
struct HostArray<jbyteArray> {
  using Element = jbyte;
  using Sample = unsigned char;
  static constexpr std::size_t kTableBytes = 516;
  static Element* get(JNIEnv* env, jbyteArray a, jboolean* is_copy) {
    return env->GetByteArrayElements(a, is_copy);
  }
  static void release(JNIEnv* env, jbyteArray a, Element* e, jint mode) {
    env->ReleaseByteArrayElements(a, e, mode);
  }
  static void setup_table(unsigned char** lut, int bt, int form) {
    setup_brightness_lut(lut, bt, form);
  }
  static void free_table(unsigned char* lut) { free_brightness_lut(lut); }
};

template <>
struct HostArray<jshortArray> {
  using Element = jshort;
  using Sample = std::uint16_t;  // Java's signed shorts, read as unsigned
  static constexpr std::size_t kTableBytes = 2 * 65535 + 1;
  static Element* get(JNIEnv* env, jshortArray a, jboolean* is_copy) {
    return env->GetShortArrayElements(a, is_copy);
  }
  static void release(JNIEnv* env, jshortArray a, Element* e, jint mode) {
    env->ReleaseShortArrayElements(a, e, mode);
  }
  static void setup_table(unsigned char** lut, int bt, int form) {
    setup_brightness_lut_u16(lut, bt, form);
  }
  static void free_table(unsigned char* lut) { free_brightness_lut_u16(lut); }
};

// Runs body(elements, lut) on the array's elements, as samples of
// HostArray<Array>::Sample, with a table of the given form. When the
// elements or the table cannot be had, fails with OutOfMemoryError (unless
// the JVM already threw) and leaves the array unchanged. body returns false
// when the host's setProgress threw: the host's array is then left exactly
// as it was (a JVM that lends the array itself rather than a copy gets a
// backup first, when `can_stop`). Otherwise mode 0 hands the result back.
template <class Array, class Body>
void run_on_host_array(JNIEnv* env, Array array, jint bt, int form, bool can_stop, Body&& body) {
  using Host = HostArray<Array>;
  using Element = typename Host::Element;
  using Sample = typename Host::Sample;
  static_assert(sizeof(Element) == sizeof(Sample), "samples are the array's elements");
  jboolean is_copy = JNI_FALSE;
  Element* elements = Host::get(env, array, &is_copy);
  const std::size_t length = static_cast<std::size_t>(env->GetArrayLength(array));
  const std::size_t bytes = length * sizeof(Element);
  if (elements == nullptr) {
    // HotSpot returns null without an exception when it cannot copy.
    if (!env->ExceptionCheck()) fail_out_of_memory(env, {"elements of the image array", bytes});
    return;
  }
  std::unique_ptr<Element[]> backup;
  if (can_stop && !is_copy) {
    backup.reset(new (std::nothrow) Element[length]);
    if (!backup) {
      Host::release(env, array, elements, JNI_ABORT);
      fail_out_of_memory(env, {"backup of the image array", bytes});
      return;
    }
    std::memcpy(backup.get(), elements, bytes);
  }
  unsigned char* lut = nullptr;
  Host::setup_table(&lut, bt, form);
  if (lut == nullptr) {
    Host::release(env, array, elements, JNI_ABORT);
    fail_out_of_memory(env, {"brightness similarity table", Host::kTableBytes});
    return;
  }
  const bool completed =
      body(reinterpret_cast<Sample*>(elements), static_cast<const unsigned char*>(lut));
  Host::free_table(lut);
  if (!completed && backup) std::memcpy(elements, backup.get(), bytes);
  Host::release(env, array, elements, completed ? 0 : JNI_ABORT);
}

}  // namespace drovel

#endif
