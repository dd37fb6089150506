// Progress reports to the host class's static setProgress(int, int).
#include <cstdio>

#include "binding/drovel_jni.h"

void setProgress(JNIEnv* env, jclass cls, int current, int maximum) {
  if (env == nullptr) return;  // a C++ caller without a host
  // When the host's own setProgress threw, further JNI calls are illegal
  // until the host sees its exception, which it does when the native returns.
  if (env->ExceptionCheck()) return;
  jmethodID method = env->GetStaticMethodID(cls, "setProgress", "(II)V");
  if (method == nullptr) {
    // The failed lookup leaves a NoSuchMethodError pending; clear it so that
    // the call goes on and returns normally.
    env->ExceptionClear();
    std::puts("method not found ");
    std::fflush(stdout);
    return;
  }
  env->CallStaticVoidMethod(cls, method, current, maximum);
}
