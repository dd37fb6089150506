// DrovelFilter3D's questions to the library: its version and the limits of
// its arguments, so that the plugin states the library's own rules.
#include <DrovelFilter3D.h>

#include "binding/drovel_jni.h"
#include "drovel_c.h"

extern "C" JNIEXPORT jstring JNICALL Java_DrovelFilter3D_drovel_1version_1string(JNIEnv* env,
                                                                                 jclass /*cls*/) {
  return env->NewStringUTF(drovel_version_string());
}

extern "C" JNIEXPORT jfloat JNICALL Java_DrovelFilter3D_drovel_1slice_1dt_1limit(JNIEnv* /*env*/,
                                                                                 jclass /*cls*/) {
  return drovel_slice_dt_limit();
}

extern "C" JNIEXPORT jfloat JNICALL Java_DrovelFilter3D_drovel_1volume_1dt_1limit(JNIEnv* /*env*/,
                                                                                  jclass /*cls*/) {
  return drovel_volume_dt_limit();
}

extern "C" JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1bt_1min(JNIEnv* /*env*/,
                                                                      jclass /*cls*/) {
  return drovel_bt_min();
}

extern "C" JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1bt_1max(JNIEnv* /*env*/,
                                                                      jclass /*cls*/, jint bits) {
  return drovel_bt_max(bits);
}

extern "C" JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1max_1no_1min(JNIEnv* /*env*/,
                                                                           jclass /*cls*/) {
  return drovel_max_no_min();
}

extern "C" JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1max_1no_1max(JNIEnv* /*env*/,
                                                                           jclass /*cls*/) {
  return drovel_max_no_max();
}

// The C interface has it as a macro only.
extern "C" JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1max_1no_1default(JNIEnv* /*env*/,
                                                                               jclass /*cls*/) {
  return DROVEL_MAX_NO_DEFAULT;
}

extern "C" JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1half_1extent(JNIEnv* /*env*/,
                                                                           jclass /*cls*/,
                                                                           jfloat dt) {
  return drovel_half_extent(dt);
}
