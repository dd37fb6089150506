// The frame every native method shares: check the sizes against the host's
// array, obtain its elements, run the library's call on them, hand them
// back, and turn a failed call into the exception a Java caller gets. The
// rules on the arguments are the library's (interface/calls.h).
#ifndef DROVEL_BINDING_NATIVE_FRAME_H
#define DROVEL_BINDING_NATIVE_FRAME_H

#include <jni.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "binding/drovel_jni.h"
#include "common/progress.h"
#include "drovel_c.h"
#include "interface/calls.h"

namespace drovel {

// The rules of the three natives the host has always had
// (drovel_smoothing2d, drovel_smoothing3d, drovel_edges, over bytes): any
// bt and max_no, and no slices at all. Every other native takes the
// library's.
constexpr Leniency kFirstNatives{true, true, true};

// The host class of a running native call, as the context of its progress:
// with its static boolean stopRequested(), or null for a host that has none
// (or a caller that asks it nothing).
struct HostClass {
  JNIEnv* env;
  jclass cls;
  jmethodID stop_requested = nullptr;
};

// The host class of a smoothing or edge native, its stopRequested() looked
// up once for the call; a host without one is never asked.
HostClass host_of_call(JNIEnv* env, jclass cls);

// For the edge natives, which report no progress: their report before the
// image and their stop polls within it only ask stopRequested(), if the
// host has one, whose true stops the call, as does an exception it throws.
Progress host_stop_polls(HostClass* host);

// Progress that goes to the host class's setProgress; a report after which
// the host has an exception pending stops the call. With stopRequested the
// host is asked too, after each report and at each stop poll within a
// slice, which never reaches setProgress: true stops the call, and so does
// an exception it throws, which stays pending for the Java caller.
Progress host_progress(HostClass* host);

// False, with an exception pending, when the array is null, a size is
// negative, or x_size * y_size * z_size exceeds the array's length (in
// elements: bytes or shorts).
bool sizes_fit_array(JNIEnv* env, jarray array, jint x_size, jint y_size, jint z_size);

// Throws what a Java caller gets for a call that returned `status`, with
// the calling thread's message (drovel_last_error): IllegalArgumentException
// for an argument outside its rule or sizes too large; "Not enough memory! "
// on standard output and OutOfMemoryError when memory ran out; after a stop,
// nothing when the host's own exception is pending, else (stopRequested()
// said so) java.util.concurrent.CancellationException.
void throw_for_status(JNIEnv* env, drovel_status status);

// What differs between the host's byte[] (8-bit samples) and short[]
// (unsigned 16-bit samples): how the elements are had and given back.
template <class Array>
struct HostArray;

template <>
struct HostArray<jbyteArray> {
  using Element = jbyte;
  using Sample = unsigned char;
  static Element* get(JNIEnv* env, jbyteArray a, jboolean* is_copy) {
    return env->GetByteArrayElements(a, is_copy);
  }
  static void release(JNIEnv* env, jbyteArray a, Element* e, jint mode) {
    env->ReleaseByteArrayElements(a, e, mode);
  }
};

template <>
struct HostArray<jshortArray> {
  using Element = jshort;
  using Sample = unsigned short;  // Java's signed shorts, read as unsigned
  static Element* get(JNIEnv* env, jshortArray a, jboolean* is_copy) {
    return env->GetShortArrayElements(a, is_copy);
  }
  static void release(JNIEnv* env, jshortArray a, Element* e, jint mode) {
    env->ReleaseShortArrayElements(a, e, mode);
  }
};

// Out of memory for `bytes` of the host's array, as the library words it.
void throw_array_shortage(JNIEnv* env, const char* what, std::size_t bytes);

// Runs call(samples), which returns the library's drovel_status, on the
// array's elements as HostArray<Array>::Sample. Only a call that succeeded
// hands its result back; after any failure the host's array is exactly as
// it was. A call that can stop part way with the array changed (`can_stop`:
// the slice smoothing) on a JVM that lends the array itself rather than a
// copy gets a backup first.
template <class Array, class Call>
void run_on_host_array(JNIEnv* env, Array array, bool can_stop, Call&& call) {
  using Host = HostArray<Array>;
  using Element = typename Host::Element;
  static_assert(sizeof(Element) == sizeof(typename Host::Sample), "samples are the elements");
  jboolean is_copy = JNI_FALSE;
  Element* elements = Host::get(env, array, &is_copy);
  const std::size_t length = static_cast<std::size_t>(env->GetArrayLength(array));
  const std::size_t bytes = length * sizeof(Element);
  if (elements == nullptr) {
    // HotSpot returns null without an exception when it cannot copy.
    if (!env->ExceptionCheck()) throw_array_shortage(env, "elements of the image array", bytes);
    return;
  }
  std::unique_ptr<Element[]> backup;
  if (can_stop && !is_copy) {
    backup.reset(new (std::nothrow) Element[length]);
    if (!backup) {
      Host::release(env, array, elements, JNI_ABORT);
      throw_array_shortage(env, "backup of the image array", bytes);
      return;
    }
    std::memcpy(backup.get(), elements, bytes);
  }
  const drovel_status status = call(reinterpret_cast<typename Host::Sample*>(elements));
  if (status != DROVEL_OK && backup) std::memcpy(elements, backup.get(), bytes);
  Host::release(env, array, elements, status == DROVEL_OK ? 0 : JNI_ABORT);
  if (status != DROVEL_OK) throw_for_status(env, status);
}

}  // namespace drovel

#endif
