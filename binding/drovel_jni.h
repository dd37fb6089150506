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

// The natives, by family (the Java class declares each; the parameters are
// those of the first three, in order, with what each family adds):
// - drovel_smoothing2d, drovel_smoothing3d, drovel_edges: the first three.
// - drovel_smoothing2d_threaded, drovel_smoothing3d_threaded,
//   drovel_edges_threaded: one more trailing parameter, the thread count
//   (0: as many as pay off, up to one per core; at least 0). Same results,
//   and the same progress reports from the calling thread, under the
//   library's rules.
// - The six above with _u16 (drovel_smoothing2d_u16, ...,
//   drovel_edges_threaded_u16): over a short[] of unsigned 16-bit samples
//   (Java's shorts read as 0..65535), with the same progress, cancellation
//   and failures; bt must be 1..65535. Edges are drawn black 0 in a white
//   65535 ring, the edge strength rescaled to 0..65535. Named apart, since
//   an overloaded native would bind to the byte native's short JNI name.
// - drovel_smoothing2d_axes (dt_x, dt_y) and drovel_smoothing3d_axes (dt_x,
//   dt_y, dt_z), and their _u16 twins: a distance threshold of its own along
//   each axis (for pixels and voxels that are not squares and cubes) and a
//   trailing thread count; the window's half-extent along each axis is
//   trunc(2 dt) + 1, and together they must stay within 2^31 - 1 entries.
// - drovel_version_string, drovel_slice_dt_limit, drovel_volume_dt_limit,
//   drovel_bt_min, drovel_bt_max(bits), drovel_max_no_min,
//   drovel_max_no_max, drovel_max_no_default, drovel_half_extent(dt): the
//   library's version and the limits of its arguments, as the C interface's
//   functions of the same names give them.
//
// The natives themselves are declared by the header that javac writes from
// the host class, installed beside this one: their signatures have one
// source, the Java declarations.
#include <DrovelFilter3D.h>

#endif  // DROVEL_JNI_H
