// Argument checks and failures at the host boundary.
#include "binding/native_frame.h"

#include <cstdio>

namespace drovel {
namespace {

// A distance threshold that cannot size a Gaussian window for the image.
void throw_bad_distance_threshold(JNIEnv* env, jfloat dt, jint x_size, jint y_size, jint z_size,
                                  float limit) {
  char message[240];
  // jint need not be int on every platform, so the casts make the arguments match %d.
  std::snprintf(message, sizeof message,
                "distance threshold %g must be a number above 0 and below %g, whose window fits "
                "an image of %d x %d x %d",
                static_cast<double>(dt), static_cast<double>(limit), static_cast<int>(x_size),
                static_cast<int>(y_size), static_cast<int>(z_size));
  throw_illegal_argument(env, message);
}

// Per-axis thresholds that cannot size a Gaussian window together.
void throw_bad_distance_thresholds(JNIEnv* env, const float* dts, int axes, jint x_size,
                                   jint y_size, jint z_size) {
  char z[40] = "";
  // dts[2] is read only when there is a third axis; a threshold of 2.5 then adds ", z 2.5" to the
  // message.
  if (axes > 2) std::snprintf(z, sizeof z, ", z %g", static_cast<double>(dts[2]));
  char message[320];
  std::snprintf(message, sizeof message,
                "distance thresholds x %g, y %g%s must be numbers above 0 whose window has at "
                "most 2147483647 entries and fits an image of %d x %d x %d",
                static_cast<double>(dts[0]), static_cast<double>(dts[1]), z,
                static_cast<int>(x_size), static_cast<int>(y_size), static_cast<int>(z_size));
  throw_illegal_argument(env, message);
}

// A host whose setProgress threw stops the call: its exception is pending.
int report_to_host(void* context, int current, int maximum) {
  const HostClass* host = static_cast<const HostClass*>(context);
  setProgress(host->env, host->cls, current, maximum);
  // ExceptionCheck is among the few JNI calls allowed while an exception is pending.
  return host->env->ExceptionCheck() ? 1 : 0;
}

}  // namespace

// Keeps the pointer, not a copy, so the HostClass must outlive the Progress. A JNIEnv belongs to
// one thread, so the callback has to run on the thread that env came from.
Progress host_progress(HostClass* host) { return {report_to_host, host}; }

void throw_illegal_argument(JNIEnv* env, const char* message) {
  jclass iae = env->FindClass("java/lang/IllegalArgumentException");
  // A failed FindClass leaves its own exception pending, so one is pending either way. ThrowNew
  // does not unwind C++: control comes back here, and callers must return to Java themselves.
  if (iae != nullptr) env->ThrowNew(iae, message);
}

void fail_out_of_memory(JNIEnv* env, const Shortage& shortage) {
  // Comes before the JNI calls, so the report is made even if the error class cannot be found.
  report_out_of_memory();
  char message[200];
  // A count of 0 bytes marks a size too large to express, so the other message gives no number.
  if (shortage.bytes > 0) {
    std::snprintf(message, sizeof message, "drovel: not enough memory for the %s (%zu bytes)",
                  shortage.what, shortage.bytes);
  } else {
    std::snprintf(message, sizeof message,
                  "drovel: not enough memory for the %s (more bytes than can be counted)",
                  shortage.what);
  }
  jclass oome = env->FindClass("java/lang/OutOfMemoryError");
  if (oome != nullptr) env->ThrowNew(oome, message);
}

bool sizes_fit_array(JNIEnv* env, jarray array, jint x_size, jint y_size, jint z_size) {
  // Must come first, since GetArrayLength needs a real array.
  if (array == nullptr) {
    jclass npe = env->FindClass("java/lang/NullPointerException");
    if (npe != nullptr) env->ThrowNew(npe, "image array is null");
    return false;
  }
  const jsize length = env->GetArrayLength(array);
  // A negative size converted to unsigned would become huge, so the product below uses 0 instead;
  // the flag alone then decides the refusal.
  const bool negative = x_size < 0 || y_size < 0 || z_size < 0;
  // x_size * y_size fits in 64 bits; dividing the length by z_size spares
  // the third product, which might not.
  const unsigned long long plane = static_cast<unsigned long long>(negative ? 0 : x_size) *
                                   static_cast<unsigned long long>(negative ? 0 : y_size);
  // Rounding the quotient down loses nothing, as plane is whole. For 128 x 96 x 24 the plane is
  // 12288: a length of 294912 gives 294912 / 24 = 12288 and fits, while 294911 gives 12287 and
  // does not. A z_size of 0 is accepted before the division, whatever the plane.
  const bool fits =
      !negative && (z_size == 0 || plane <= static_cast<unsigned long long>(length) /
                                                static_cast<unsigned long long>(z_size));
  if (fits) return true;
  char message[200];
  std::snprintf(message, sizeof message,
                "x_size %d, y_size %d, z_size %d do not fit an image array of length %d",
                static_cast<int>(x_size), static_cast<int>(y_size), static_cast<int>(z_size),
                static_cast<int>(length));
  throw_illegal_argument(env, message);
  return false;
}

bool threshold_fits(JNIEnv* env, jshortArray /*array*/, jint bt) {
  // A jint can hold far more than 16 bits, so both ends are checked. The unnamed array parameter
  // only selects this overload by its type.
  if (bt >= 0 && bt <= 65535) return true;
  char message[160];
  std::snprintf(message, sizeof message,
                "brightness threshold %d must be a whole number from 0 to 65535, the grey levels "
                "of a 16-bit image",
                static_cast<int>(bt));
  throw_illegal_argument(env, message);
  return false;
}

bool smoothing_ready(JNIEnv* env, Preparation preparation, const Shortage& shortage, jfloat dt,
                     float limit, jint x_size, jint y_size, jint z_size) {
  // Passes the single threshold as an array of one, which selects the message that names the
  // limit. The address is that of this call's own parameter, so it is valid only until the return.
  return smoothing_ready(env, preparation, shortage, &dt, 1, limit, x_size, y_size, z_size);
}

bool smoothing_ready(JNIEnv* env, Preparation preparation, const Shortage& shortage,
                     const float* dts, int axes, float limit, jint x_size, jint y_size,
                     jint z_size) {
  // Each refusal throws before it returns false, so the caller only has to leave the native
  // without touching the result.
  switch (preparation) {
    case Preparation::kReady:
      return true;
    case Preparation::kBadThreshold:
      if (axes == 1) {
        throw_bad_distance_threshold(env, dts[0], x_size, y_size, z_size, limit);
      } else {
        throw_bad_distance_thresholds(env, dts, axes, x_size, y_size, z_size);
      }
      return false;
    case Preparation::kTooLarge: {
      char message[200];
      std::snprintf(message, sizeof message,
                    "x_size %d, y_size %d, z_size %d are too large to smooth: with the window's "
                    "border a side passes 2147483647 or the bytes cannot be addressed",
                    static_cast<int>(x_size), static_cast<int>(y_size), static_cast<int>(z_size));
      throw_illegal_argument(env, message);
      return false;
    }
    case Preparation::kOutOfMemory:
      // The one case that reads shortage, so whoever reports kOutOfMemory must have filled it in.
      fail_out_of_memory(env, shortage);
      return false;
  }
  // Reached only by a value outside the four cases above, which counts as not ready.
  return false;
}

}  // namespace drovel
