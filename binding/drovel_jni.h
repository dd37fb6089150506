// The Java side of the drovel library: the native methods of the host class
// DrovelFilter3D, and the forms of setProgress and drovel_smoothing3d that
// report progress to that class through a JNI environment. Installed beside
// drovel.h when the library is built with Java.
#ifndef DROVEL_JNI_H
#define DROVEL_JNI_H

#include <jni.h>

#include "drovel.h"

// Calls the host class's static void setProgress(int, int). When the class
// has none, prints "method not found " and carries on; after the host's own
// method threw, further reports are skipped. A null env does nothing.
DROVEL_API void setProgress(JNIEnv* env, jclass cls, int current, int maximum);

// drovel_smoothing3d reporting its progress through setProgress(env, cls).
DROVEL_API void drovel_smoothing3d(JNIEnv* env, jclass cls, int three_by_three,
                                   unsigned char* image, float dt_x, float dt_y, float dt_z,
                                   int x_size, int y_size, int z_size, const unsigned char* lut,
                                   int exclude_centre);

// ---- Native methods of the host class DrovelFilter3D ----------------------
// Each works in place on the host's array and hands a result back only when
// it succeeded; after any failure the array is as it was. Failures reach
// the Java caller as exceptions: NullPointerException for no array;
// IllegalArgumentException for sizes that do not fit the array and, with
// the library's message, for an argument outside the library's rules
// (drovel_c.h, Limits) or sizes too large to smooth; "Not enough memory! "
// on standard output and OutOfMemoryError naming the allocation when
// memory runs out. When the host's setProgress throws, the call stops and
// the host gets that exception. The smoothing natives also ask the host
// class's static boolean stopRequested(), when it has one, after each
// report and, between reports, about every 10 ms of work within a slice:
// true stops the call and throws java.util.concurrent.CancellationException;
// an exception it throws stops the call and is the one the host gets.
// Either way the array is as it was. The first three natives take what they
// always have beyond those rules: any bt (a negative one builds its
// absolute value's table, 0 weighs every neighbour 0), any max_no, and
// z_size 0, which smooths nothing.

extern "C" {
DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode);

// Threaded twins of the three natives: one more trailing parameter, the
// thread count (0: as many as pay off, up to one per core; at least 0).
// Same results, and the same progress reports from the calling thread,
// under the library's rules.
DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode, jint threads);

// The six natives over a short[] of unsigned 16-bit samples (Java's shorts
// read as 0..65535), with the same progress, cancellation and failures;
// bt must be 1..65535. Edges are drawn black 0 in a white 65535
// ring, the edge strength rescaled to 0..65535. Named apart, since an
// overloaded native would bind to the byte native's short JNI name.
DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1threaded_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1threaded_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt, jint bt,
    jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1edges_1threaded_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jboolean principle,
    jboolean thin, jint max_no, jint bt, jint x_size, jint y_size, jint drawing_mode, jint threads);

// The slice and volume smoothing with a distance threshold of its own along
// each axis (for pixels and voxels that are not squares and cubes), on
// `threads` threads (1: the calling thread alone). Otherwise as the natives
// above: checks, progress, cancellation and failures; the window's half-extent
// along each axis is trunc(2 dt) + 1, and together they must stay within
// 2^31 - 1 entries.
DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1axes(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt_x, jfloat dt_y,
    jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1axes(
    JNIEnv* env, jclass cls, jboolean three_by_three, jbyteArray image, jfloat dt_x, jfloat dt_y,
    jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre,
    jint threads);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing2d_1axes_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt_x, jfloat dt_y,
    jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre, jint threads);

DROVEL_API JNIEXPORT void JNICALL Java_DrovelFilter3D_drovel_1smoothing3d_1axes_1u16(
    JNIEnv* env, jclass cls, jboolean three_by_three, jshortArray image, jfloat dt_x, jfloat dt_y,
    jfloat dt_z, jint bt, jint x_size, jint y_size, jint z_size, jboolean exclude_centre,
    jint threads);

// The library's version and the limits of its arguments, as the C
// interface's functions of the same names (drovel_c.h) give them; and
// DROVEL_MAX_NO_DEFAULT, the usual geometric threshold.
DROVEL_API JNIEXPORT jstring JNICALL Java_DrovelFilter3D_drovel_1version_1string(JNIEnv* env,
                                                                                 jclass cls);
DROVEL_API JNIEXPORT jfloat JNICALL Java_DrovelFilter3D_drovel_1slice_1dt_1limit(JNIEnv* env,
                                                                                 jclass cls);
DROVEL_API JNIEXPORT jfloat JNICALL Java_DrovelFilter3D_drovel_1volume_1dt_1limit(JNIEnv* env,
                                                                                  jclass cls);
DROVEL_API JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1bt_1min(JNIEnv* env, jclass cls);
DROVEL_API JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1bt_1max(JNIEnv* env, jclass cls,
                                                                      jint bits);
DROVEL_API JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1max_1no_1min(JNIEnv* env, jclass cls);
DROVEL_API JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1max_1no_1max(JNIEnv* env, jclass cls);
DROVEL_API JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1max_1no_1default(JNIEnv* env,
                                                                               jclass cls);
DROVEL_API JNIEXPORT jint JNICALL Java_DrovelFilter3D_drovel_1half_1extent(JNIEnv* env, jclass cls,
                                                                           jfloat dt);
}

#endif  // DROVEL_JNI_H
