/* The drovel library's C interface: structure-preserving smoothing and edge
 * detection of 8- and 16-bit greyscale images, stacks and volumes, and
 * binary PGM files, for C and for any language that calls C (ctypes, cffi,
 * Rust, Julia, R, the JNI natives, the Python package, the drovel tool).
 *
 * Images are unsigned 8-bit (unsigned char) or 16-bit (unsigned short)
 * samples, x fastest, then rows (y, counted downward), then slices (z):
 * sample (x, y, z) is at x + x_size * (y + y_size * z). Every routine that
 * changes an image does so in place.
 *
 * Every routine returns a drovel_status. On anything but DROVEL_OK it has
 * set a message for the calling thread (drovel_last_error) that names the
 * argument, file or allocation and the reason, and, but for DROVEL_STOPPED
 * on a stack (see drovel_smooth_slices_u8), it has left every buffer of the
 * caller as it was. No routine prints, ends the process or lets a C++
 * exception out.
 *
 * Threads. The library keeps no state between calls but a pool of worker
 * threads, which it shares out among the calls that run at once. Any
 * routine may be called from any thread, and calls on different buffers
 * may run at the same time. Calls that share a buffer that one of them
 * writes must not: the result would match neither one pass nor two.
 * Buffers that are only read (an image being encoded, the data being
 * decoded) may be shared. A progress callback runs on the thread that made
 * the call, between pieces of work, never on a worker. drovel_last_error
 * belongs to the calling thread.
 *
 * Ownership. The caller owns every buffer it passes; the library keeps no
 * pointer to one after the call returns. What the library hands out (the
 * images of drovel_read_pgm_* and drovel_decode_pgm_*, the data of
 * drovel_encode_pgm_*) belongs to the caller, who frees it with
 * drovel_free.
 *
 * Valid C99 and C++; link with -ldrovel. */
#ifndef DROVEL_C_H
#define DROVEL_C_H

#include <stddef.h>

/* The version: this header is its one source, which the build, the Python
 * package and the jar read. */
#define DROVEL_VERSION_MAJOR 0
#define DROVEL_VERSION_MINOR 3
#define DROVEL_VERSION_PATCH 0
#define DROVEL_VERSION_STRING "0.3.0"
/* One number that grows with every release: 10000 major + 100 minor + patch. */
#define DROVEL_VERSION_NUMBER \
  (DROVEL_VERSION_MAJOR * 10000 + DROVEL_VERSION_MINOR * 100 + DROVEL_VERSION_PATCH)

#if defined(DROVEL_BUILDING_LIBRARY)
#define DROVEL_API __attribute__((visibility("default")))
#else
#define DROVEL_API
#endif

/* ---- Limits -----------------------------------------------------------------
 * Every rule on an argument, stated once. The routines below check each of
 * them and refuse a value outside with DROVEL_INVALID_ARGUMENT; the Python
 * package, the Java host and the drovel tool ask the library for them. */

/* Distance thresholds (the Gaussian's sigma in pixels) of the slice and
 * volume smoothing: above 0 and below these, on every axis; and the
 * window, (2 rx + 1)(2 ry + 1) entries for a slice, times (2 rz + 1) for a
 * volume, at most 2147483647. Not read with the flat block. */
#define DROVEL_SLICE_DT_LIMIT 11584.5f
#define DROVEL_VOLUME_DT_LIMIT 322.0f
/* The classic smoothing's distance threshold: above 0 and at most this
 * (its sums are 32-bit). */
#define DROVEL_CLASSIC_DT_MAX 15.0f
/* Brightness thresholds, in grey levels of the sample type: a neighbour
 * bt grey levels away weighs 36 of 100 against one of the centre's
 * brightness. */
#define DROVEL_BT_MIN 1
#define DROVEL_BT_MAX_U8 2147483647
#define DROVEL_BT_MAX_U16 65535
/* The geometric threshold of the 37-pixel mask: a pixel responds where its
 * similarity area (100 to 3700) is at most max_no. Checked with the 3x3
 * mask too, which uses 730 instead. */
#define DROVEL_MAX_NO_MIN 1
#define DROVEL_MAX_NO_MAX 3700
/* Three quarters of the full area: the usual geometric threshold. */
#define DROVEL_MAX_NO_DEFAULT 2775
/* The most pixels a PGM read takes when the caller sets no limit: 2^28, a
 * 16384 x 16384 image. */
#define DROVEL_DEFAULT_MAX_PIXELS 268435456

#ifdef __cplusplus
extern "C" {
#endif

typedef enum drovel_status {
  DROVEL_OK = 0,
  DROVEL_INVALID_ARGUMENT = 1, /* an argument outside its rule (see Limits) */
  DROVEL_OUT_OF_MEMORY = 2,    /* scratch storage or a result could not be allocated */
  DROVEL_STOPPED = 3,          /* the progress callback asked to stop */
  DROVEL_IO_ERROR = 4,         /* a file could not be opened, read or written */
  DROVEL_NOT_PGM = 5,          /* the data is not a binary PGM image the format allows */
  DROVEL_TOO_LARGE = 6,        /* sizes past the caller's pixel limit or what can be addressed */
  DROVEL_WRONG_DEPTH = 7,      /* a 16-bit PGM image where only 8 bits are read */
  DROVEL_INTERNAL_ERROR = 8    /* a fault of the library itself: please report it */
} drovel_status;

/* Progress reports, on the thread that made the call, with the context the
 * caller gave: return 0 to go on, anything else to stop (each routine says
 * what a stop leaves). A null callback hears nothing and never stops.
 *
 * Between reports, within a slice (within the image, for the edges), the
 * smoothing and edge routines of this header also ask the callback whether
 * to stop, with current and maximum both DROVEL_STOP_POLL, at most every
 * 10 ms or so of work: such a poll is no report (nothing is done yet);
 * answer it as a report. A stop asked there is heard within about the time
 * of one unit of work, a few milliseconds (a single pixel of the largest
 * windows takes longer). */
typedef int (*drovel_progress_callback)(void* context, int current, int maximum);
#define DROVEL_STOP_POLL (-1)

/* ---- Version, statuses and messages ------------------------------------------ */

/* DROVEL_VERSION_NUMBER and DROVEL_VERSION_STRING of the library that is
 * running, which may be newer than the header a caller was built with. */
DROVEL_API int drovel_version_number(void);
DROVEL_API const char* drovel_version_string(void);

/* A fixed description of a status ("out of memory", ...); "unknown status"
 * for a value that is none. */
DROVEL_API const char* drovel_status_text(drovel_status status);

/* The message of the last call on this thread that did not return
 * DROVEL_OK, e.g. "dt_x 0 must be above 0 and below 11584.5"; "" when there
 * was none. Valid until the next call on this thread. */
DROVEL_API const char* drovel_last_error(void);

/* The limits above, for callers that cannot read macros. bits: 8 or 16
 * (drovel_bt_max gives 0 for any other). */
DROVEL_API float drovel_slice_dt_limit(void);
DROVEL_API float drovel_volume_dt_limit(void);
DROVEL_API float drovel_classic_dt_max(void);
DROVEL_API int drovel_bt_min(void);
DROVEL_API int drovel_bt_max(int bits);
DROVEL_API int drovel_max_no_min(void);
DROVEL_API int drovel_max_no_max(void);

/* How far the Gaussian mask of a distance threshold reaches each way, in
 * pixels: trunc(2 dt) + 1, formed in single precision. -1 for a dt that is
 * not above 0 and below DROVEL_SLICE_DT_LIMIT. The flat block reaches 1. */
DROVEL_API int drovel_half_extent(float dt);

/* ---- Smoothing -----------------------------------------------------------------
 * Every pixel becomes the mean of its window weighted by a spatial weight
 * (a Gaussian of per-axis sigma dt, or 1 in the flat 3x3 / 3x3x3 block when
 * `flat` is nonzero; dt is then not read) times its brightness similarity
 * to the centre (bt). Borders are mirrored with the edge pixel repeated.
 * With exclude_centre nonzero the centre is left out of the mean and, where
 * the rest weighs too little, the median of the 8 (26) nearest neighbours
 * is taken: this removes isolated bright or dark pixels.
 *
 * threads: 0 for as many as the image pays for, up to one per core; at
 * least 0. The result does not depend on it. Every size must be at least 1,
 * and, with the window's border around it, every side at most 2147483647
 * (else DROVEL_TOO_LARGE). Scratch storage is allocated before the image is
 * touched, so that running out of memory leaves it as it was. */

/* Each of z_size slices on its own, with the mask of half-extents
 * drovel_half_extent(dt_x), drovel_half_extent(dt_y). Reports (i, z_size)
 * after slice i. A stop there leaves slices 0 .. i smoothed and the rest as
 * they were, and returns DROVEL_STOPPED (also at the last report); a stop
 * at a poll within slice i leaves slices 0 .. i - 1 smoothed. */
DROVEL_API drovel_status drovel_smooth_slices_u8(unsigned char* image, int x_size, int y_size,
                                                 int z_size, int flat, float dt_x, float dt_y,
                                                 int bt, int exclude_centre, int threads,
                                                 drovel_progress_callback progress, void* context);
DROVEL_API drovel_status drovel_smooth_slices_u16(unsigned short* image, int x_size, int y_size,
                                                  int z_size, int flat, float dt_x, float dt_y,
                                                  int bt, int exclude_centre, int threads,
                                                  drovel_progress_callback progress,
                                                  void* context);

/* The volume with a 3D mask (dt below DROVEL_VOLUME_DT_LIMIT). Reports
 * (z, z_size + 2 r) before slice z with the Gaussian mask of largest
 * half-extent r, (z + 1, z_size + 2) with the flat block. A stop, at a
 * report or a poll, leaves the volume exactly as it was. */
DROVEL_API drovel_status drovel_smooth_volume_u8(unsigned char* image, int x_size, int y_size,
                                                 int z_size, int flat, float dt_x, float dt_y,
                                                 float dt_z, int bt, int exclude_centre,
                                                 int threads, drovel_progress_callback progress,
                                                 void* context);
DROVEL_API drovel_status drovel_smooth_volume_u16(unsigned short* image, int x_size, int y_size,
                                                  int z_size, int flat, float dt_x, float dt_y,
                                                  float dt_z, int bt, int exclude_centre,
                                                  int threads, drovel_progress_callback progress,
                                                  void* context);

/* The drovel tool's classic smoothing of one image: one dt for both axes
 * (above 0 and at most DROVEL_CLASSIC_DT_MAX), half-extent
 * trunc(1.5 dt) + 1, the centre always left out, the median where the
 * neighbours weigh nothing. The image must be at least the mask's side,
 * 2 r + 1, wide and high. Runs on the calling thread. Reports (0, 1) before
 * it begins, and is polled between rows; a stop at either leaves the image
 * as it was. */
DROVEL_API drovel_status drovel_smooth_classic_u8(unsigned char* image, int x_size, int y_size,
                                                  int flat, float dt, int bt,
                                                  drovel_progress_callback progress,
                                                  void* context);
DROVEL_API drovel_status drovel_smooth_classic_u16(unsigned short* image, int x_size, int y_size,
                                                   int flat, float dt, int bt,
                                                   drovel_progress_callback progress,
                                                   void* context);

/* ---- Edge detection ------------------------------------------------------------
 * One image, compared pixel by pixel with the 37-pixel disc around it (or
 * the 3x3 block when `flat` is nonzero) in the sixth-power similarity of bt.
 * Where the similar area falls short of max_no (730 with the 3x3 block),
 * the shortfall is the edge strength. Each reports (0, 1) before it begins,
 * and is polled within the image, between bands of rows, until it writes
 * its output (the drawing, the mask, the rescale: a small part of the
 * call, which then runs to its end); a stop at either leaves the image and
 * the mask as they were. threads as for smoothing. */

/* Edges where the strength peaks across the edge direction, thinned to one
 * pixel when `thin` is nonzero, drawn black (0) into the image, each in a
 * ring of the type's white (255, 65535) when drawing_mode is 0; other
 * pixels keep their values. */
DROVEL_API drovel_status drovel_edges_u8(unsigned char* image, int x_size, int y_size, int flat,
                                         int bt, int max_no, int thin, int drawing_mode,
                                         int threads, drovel_progress_callback progress,
                                         void* context);
DROVEL_API drovel_status drovel_edges_u16(unsigned short* image, int x_size, int y_size, int flat,
                                          int bt, int max_no, int thin, int drawing_mode,
                                          int threads, drovel_progress_callback progress,
                                          void* context);

/* The edge pixels of drovel_edges_* as a mask: x_size * y_size bytes, 1 at
 * each edge pixel and 0 elsewhere, into `mask`; the image is only read. */
DROVEL_API drovel_status drovel_edge_mask_u8(const unsigned char* image, int x_size, int y_size,
                                             int flat, int bt, int max_no, int thin, int threads,
                                             unsigned char* mask,
                                             drovel_progress_callback progress, void* context);
DROVEL_API drovel_status drovel_edge_mask_u16(const unsigned short* image, int x_size, int y_size,
                                              int flat, int bt, int max_no, int thin, int threads,
                                              unsigned char* mask,
                                              drovel_progress_callback progress, void* context);

/* The edge strength written over the image, rescaled so that the largest
 * becomes 255 (65535) and none 0; an image without edges becomes all 0. */
DROVEL_API drovel_status drovel_edge_strength_u8(unsigned char* image, int x_size, int y_size,
                                                 int flat, int bt, int max_no, int threads,
                                                 drovel_progress_callback progress,
                                                 void* context);
DROVEL_API drovel_status drovel_edge_strength_u16(unsigned short* image, int x_size, int y_size,
                                                  int flat, int bt, int max_no, int threads,
                                                  drovel_progress_callback progress,
                                                  void* context);

/* ---- Binary PGM images -----------------------------------------------------------
 * The Netpbm format: "P5", then width, height and maximum grey value as
 * decimal numbers between whitespace and '#' comments, one whitespace byte,
 * then the raster: one byte per sample up to a maximum of 255, two (most
 * significant first) above it. Bytes after the raster are ignored.
 *
 * Reads take at most max_pixels pixels (1 to 2147483647; 0 for
 * DROVEL_DEFAULT_MAX_PIXELS) and check every size before they allocate
 * anything. On success *image is a new block, freed with drovel_free; on
 * failure no output is written. */

/* 8-bit images (maximum grey value 1 to 255); a 16-bit one is
 * DROVEL_WRONG_DEPTH. */
DROVEL_API drovel_status drovel_read_pgm_u8(const char* path, int max_pixels,
                                            unsigned char** image, int* x_size, int* y_size);
/* Either depth as 16-bit samples, as the file holds them, with the maximum
 * grey value (1 to 65535) in *maxval. */
DROVEL_API drovel_status drovel_read_pgm_u16(const char* path, int max_pixels,
                                             unsigned short** image, int* x_size, int* y_size,
                                             int* maxval);
/* The same from `size` bytes at `data`. */
DROVEL_API drovel_status drovel_decode_pgm_u8(const void* data, size_t size, int max_pixels,
                                              unsigned char** image, int* x_size, int* y_size);
DROVEL_API drovel_status drovel_decode_pgm_u16(const void* data, size_t size, int max_pixels,
                                               unsigned short** image, int* x_size, int* y_size,
                                               int* maxval);

/* Writes an image with maximum grey value 255, or 16-bit samples with
 * maxval (1 to 65535; every sample at most maxval). A regular file (or
 * none) at `path` is replaced only by a complete file: the image goes to a
 * new file in the same folder, synced, then renamed over it, so that on any
 * failure the earlier file is left as it was and the path may be the one
 * the image was read from. The replacement keeps the earlier file's mode,
 * and its owner and group where the process may set them; a new file takes
 * the umask. A link is followed; devices and pipes are written in place. */
DROVEL_API drovel_status drovel_write_pgm_u8(const char* path, const unsigned char* image,
                                             int x_size, int y_size);
DROVEL_API drovel_status drovel_write_pgm_u16(const char* path, const unsigned short* image,
                                              int x_size, int y_size, int maxval);
/* The same file as a new block of *size bytes at *data, freed with
 * drovel_free. */
DROVEL_API drovel_status drovel_encode_pgm_u8(const unsigned char* image, int x_size, int y_size,
                                              unsigned char** data, size_t* size);
DROVEL_API drovel_status drovel_encode_pgm_u16(const unsigned short* image, int x_size,
                                               int y_size, int maxval, unsigned char** data,
                                               size_t* size);

/* Frees a block the library handed out; null is ignored. */
DROVEL_API void drovel_free(void* block);

/* The smoothing and the threaded edge detection keep their scratch memory
 * (the images' enlarged copies, the edge maps) between calls, at most
 * 512 MiB and an eighth of the machine's memory, so that later calls find
 * it ready. This gives every kept block back to the
 * system and returns their bytes; calls under way keep what they use. Any
 * thread may call it at any time. */
DROVEL_API size_t drovel_trim_scratch(void);

#ifdef __cplusplus
}
#endif

#endif /* DROVEL_C_H */
