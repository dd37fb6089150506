// Argument checks at the host boundary.
#include "native_frame.h"

#include <cstdio>

namespace drovel {
namespace {

// A distance threshold that cannot size a Gaussian window for the image.
void throw_bad_distance_threshold(JNIEnv* env, jfloat dt, jint x_size, jint y_size, jint z_size) {
  char message[200];
  std::snprintf(message, sizeof message,
                "distance threshold %g must be a number above 0 whose window fits an image of "
                "%d x %d x %d",
                static_cast<double>(dt), static_cast<int>(x_size), static_cast<int>(y_size),
                static_cast<int>(z_size));
  throw_illegal_argument(env, message);
}

}  // namespace

void throw_illegal_argument(JNIEnv* env, const char* message) {
  jclass iae = env->FindClass("java/lang/IllegalArgumentException");
  if (iae != nullptr) env->ThrowNew(iae, message);
}

bool sizes_fit_array(JNIEnv* env, jbyteArray array, jint x_size, jint y_size, jint z_size) {
  if (array == nullptr) {
    jclass npe = env->FindClass("java/lang/NullPointerException");
    if (npe != nullptr) env->ThrowNew(npe, "image array is null");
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
  throw_illegal_argument(env, message);
  return false;
}

bool smoothing_ready(JNIEnv* env, Preparation preparation, jfloat dt, jint x_size, jint y_size,
                     jint z_size) {
  if (preparation == Preparation::kBadThreshold) {
    throw_bad_distance_threshold(env, dt, x_size, y_size, z_size);
    return false;
  }
  return prepared(preparation);
}

}  // namespace drovel
