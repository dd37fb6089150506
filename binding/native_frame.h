// The frame every native method shares: check the sizes against the host's
// array, obtain its elements, build the brightness similarity table, run the
// operation, release the table and hand the elements back.
#ifndef DROVEL_BINDING_NATIVE_FRAME_H
#define DROVEL_BINDING_NATIVE_FRAME_H

#include <jni.h>

#include <cstddef>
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
// negative, or x_size * y_size * z_size exceeds the array's length.
bool sizes_fit_array(JNIEnv* env, jbyteArray array, jint x_size, jint y_size, jint z_size);

// True when the smoothing's scratch storage is ready; otherwise throws the
// IllegalArgumentException of a bad distance threshold (naming `limit`, the
// largest accepted) or of sizes too large to smooth, or fails with
// OutOfMemoryError, and returns false with the array untouched.
bool smoothing_ready(JNIEnv* env, Preparation preparation, const Shortage& shortage, jfloat dt,
                     float limit, jint x_size, jint y_size, jint z_size);

// Runs body(elements, lut) on the array's elements with a table of the given
// form. When the elements or the table cannot be had, fails with
// OutOfMemoryError (unless the JVM already threw) and leaves the array
// unchanged. body returns false when the host's setProgress threw: the
// host's array is then left exactly as it was (a JVM that lends the array
// itself rather than a copy gets a backup first, when `can_stop`).
// Otherwise mode 0 hands the result back.
template <class Body>
void run_on_host_array(JNIEnv* env, jbyteArray array, jint bt, int form, bool can_stop,
                       Body&& body) {
  jboolean is_copy = JNI_FALSE;
  jbyte* elements = env->GetByteArrayElements(array, &is_copy);
  const std::size_t length = static_cast<std::size_t>(env->GetArrayLength(array));
  if (elements == nullptr) {
    // HotSpot returns null without an exception when it cannot copy.
    if (!env->ExceptionCheck()) fail_out_of_memory(env, {"elements of the image array", length});
    return;
  }
  std::unique_ptr<jbyte[]> backup;
  if (can_stop && !is_copy) {
    backup.reset(new (std::nothrow) jbyte[length]);
    if (!backup) {
      env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
      fail_out_of_memory(env, {"backup of the image array", length});
      return;
    }
    std::memcpy(backup.get(), elements, length);
  }
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, bt, form);
  if (lut == nullptr) {
    env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
    fail_out_of_memory(env, {"brightness similarity table", 516});
    return;
  }
  const bool completed =
      body(reinterpret_cast<unsigned char*>(elements), static_cast<const unsigned char*>(lut));
  free_brightness_lut(lut);
  if (!completed && backup) std::memcpy(elements, backup.get(), length);
  env->ReleaseByteArrayElements(array, elements, completed ? 0 : JNI_ABORT);
}

}  // namespace drovel

#endif
