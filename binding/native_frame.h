// The frame every native method shares: check the sizes against the host's
// array, obtain its elements, build the brightness similarity table, run the
// operation, release the table and hand the elements back.
#ifndef DROVEL_BINDING_NATIVE_FRAME_H
#define DROVEL_BINDING_NATIVE_FRAME_H

#include <jni.h>

#include "../smoothing/brightness_lut.h"
#include "../smoothing/slice_smoothing.h"
#include "drovel.h"

namespace drovel {

// Throws java.lang.IllegalArgumentException with `message`.
void throw_illegal_argument(JNIEnv* env, const char* message);

// False, with an exception pending, when the array is null, a size is
// negative, or x_size * y_size * z_size exceeds the array's length.
bool sizes_fit_array(JNIEnv* env, jbyteArray array, jint x_size, jint y_size, jint z_size);

// True when the smoothing's scratch storage is ready; otherwise throws the
// IllegalArgumentException of a bad distance threshold, or reports
// "Not enough memory! ", and returns false with the array untouched.
bool smoothing_ready(JNIEnv* env, Preparation preparation, jfloat dt, jint x_size, jint y_size,
                     jint z_size);

// Runs body(elements, lut) on the array's elements with a table of the given
// form. Returns at once, leaving the JVM's error pending, when the elements
// cannot be obtained; reports "Not enough memory! " and leaves the array
// unchanged when the table cannot be built. Mode 0 hands the result back.
template <class Body>
void run_on_host_array(JNIEnv* env, jbyteArray array, jint bt, int form, Body&& body) {
  jbyte* elements = env->GetByteArrayElements(array, nullptr);
  if (elements == nullptr) return;
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, bt, form);
  if (lut == nullptr) {
    report_out_of_memory();
  } else {
    body(reinterpret_cast<unsigned char*>(elements), static_cast<const unsigned char*>(lut));
    free_brightness_lut(lut);
  }
  env->ReleaseByteArrayElements(array, elements, 0);
}

}  // namespace drovel

#endif
