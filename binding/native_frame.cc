// The array check and the exceptions at the host boundary.
#include "binding/native_frame.h"

#include <cstdio>

#include "common/scratch.h"
#include "interface/call_status.h"

namespace drovel {
namespace {

void throw_new(JNIEnv* env, const char* class_name, const char* message) {
  jclass type = env->FindClass(class_name);
  if (type != nullptr) env->ThrowNew(type, message);
}

// The library's message after "drovel: ", in a fixed buffer, since memory
// may have run out.
void throw_named(JNIEnv* env, const char* class_name) {
  char message[600];
  std::snprintf(message, sizeof message, "drovel: %s", drovel_last_error());
  throw_new(env, class_name, message);
}

// Whether the host's stopRequested() asks to stop, by returning true or by
// throwing; its exception then stays pending, as a throwing setProgress's.
bool host_stops(const HostClass& host) {
  if (host.stop_requested == nullptr) return false;
  const jboolean stop = host.env->CallStaticBooleanMethod(host.cls, host.stop_requested);
  return host.env->ExceptionCheck() || stop != JNI_FALSE;
}

// A host whose setProgress threw stops the call: its exception is pending.
// A poll is no report: only stopRequested() hears it.
int report_to_host(void* context, int current, int maximum) {
  const HostClass* host = static_cast<const HostClass*>(context);
  if (current == DROVEL_STOP_POLL && maximum == DROVEL_STOP_POLL) return host_stops(*host) ? 1 : 0;
  setProgress(host->env, host->cls, current, maximum);
  if (host->env->ExceptionCheck()) return 1;
  return host_stops(*host) ? 1 : 0;
}

// Every call, a report or a poll, only asks whether to stop.
int ask_host(void* context, int /*current*/, int /*maximum*/) {
  return host_stops(*static_cast<const HostClass*>(context)) ? 1 : 0;
}

}  // namespace

HostClass host_of_call(JNIEnv* env, jclass cls) {
  jmethodID stop_requested = env->GetStaticMethodID(cls, "stopRequested", "()Z");
  // A host class without one: the failed lookup's NoSuchMethodError goes.
  if (stop_requested == nullptr) env->ExceptionClear();
  return {env, cls, stop_requested};
}

Progress host_progress(HostClass* host) {
  Progress progress{report_to_host, host};
  progress.polls = host->stop_requested != nullptr;
  return progress;
}

Progress host_stop_polls(HostClass* host) {
  if (host->stop_requested == nullptr) return {};
  return {ask_host, host, true};
}

bool sizes_fit_array(JNIEnv* env, jarray array, jint x_size, jint y_size, jint z_size) {
  if (array == nullptr) {
    throw_new(env, "java/lang/NullPointerException", "image array is null");
    return false;
  }
  const jsize length = env->GetArrayLength(array);
  const bool negative = x_size < 0 || y_size < 0 || z_size < 0;
  // x_size * y_size fits in 64 bits; dividing the length by z_size spares
  // the third product, which might not.
  const unsigned long long plane = static_cast<unsigned long long>(negative ? 0 : x_size) *
                                   static_cast<unsigned long long>(negative ? 0 : y_size);
  const bool fits =
      !negative && (z_size == 0 || plane <= static_cast<unsigned long long>(length) /
                                                static_cast<unsigned long long>(z_size));
  if (fits) return true;
  char message[200];
  std::snprintf(message, sizeof message,
                "x_size %d, y_size %d, z_size %d do not fit an image array of length %d",
                static_cast<int>(x_size), static_cast<int>(y_size), static_cast<int>(z_size),
                static_cast<int>(length));
  throw_new(env, "java/lang/IllegalArgumentException", message);
  return false;
}

void throw_for_status(JNIEnv* env, drovel_status status) {
  if (env->ExceptionCheck()) return;  // the host's own goes first
  switch (status) {
    case DROVEL_OK:
      return;
    case DROVEL_STOPPED:
      // With nothing pending the host's stopRequested() returned true.
      throw_new(env, "java/util/concurrent/CancellationException", "drovel: stopped on request");
      return;
    case DROVEL_INVALID_ARGUMENT:
    case DROVEL_TOO_LARGE:
      throw_new(env, "java/lang/IllegalArgumentException", drovel_last_error());
      return;
    case DROVEL_OUT_OF_MEMORY:
      report_out_of_memory();
      throw_named(env, "java/lang/OutOfMemoryError");
      return;
    default:
      // Not one a native's call returns but by a fault of the library.
      throw_named(env, "java/lang/IllegalStateException");
      return;
  }
}

void throw_array_shortage(JNIEnv* env, const char* what, std::size_t bytes) {
  throw_for_status(env, fail_out_of_memory({what, bytes}));
}

}  // namespace drovel
