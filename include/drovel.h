// The drovel library: structure-preserving smoothing and edge detection of
// 8- and 16-bit greyscale images, stacks and volumes.
//
// Every buffer is unsigned bytes, x fastest, then rows (y, counted downward),
// then slices (z). A brightness similarity table (`lut`) is a pointer to the
// entry for brightness difference 0 of a 513-entry table built by
// setup_brightness_lut; a neighbour of brightness v weighs lut[c - v] against
// a centre of brightness c.
//
// These are the specified routines, kept as they always were: most return
// nothing and report on standard output or end the process. The C
// interface in drovel_c.h, which this header includes, does the same work
// with status codes and a message per call, for C and for bindings.
//
// This header needs no JDK. The Java natives, and the forms of setProgress
// and drovel_smoothing3d that take a JNI environment, are in drovel_jni.h.
#ifndef DROVEL_H
#define DROVEL_H

#include <stdio.h>

// The version, the limits, the statuses and the C interface.
#include "drovel_c.h"

// drovel_progress_callback (drovel_c.h) serves the routines below too:
// called on the thread that called the routine, with the caller's context;
// a nonzero return stops the routine at once (see each routine for what it
// leaves).

// ---- Brightness similarity table ------------------------------------------

// Allocates a 516-byte block and stores through *lut a pointer to its byte
// 258, the entry for difference 0; entries run from -256 to +256. form 6
// builds trunc(single(100 exp(-(d/bt)^6))), any other form the square form
// trunc(single(100 exp(-(d/bt)^2))). bt 0 gives all zeros. The table
// belongs to the caller, who frees it with free_brightness_lut. On
// allocation failure *lut becomes null.
DROVEL_API void setup_brightness_lut(unsigned char** lut, int bt, int form);

// Frees a table built by setup_brightness_lut (the block it points into);
// a null table is ignored.
DROVEL_API void free_brightness_lut(unsigned char* lut);

// ---- Slice smoothing with a per-axis Gaussian mask ------------------------

// Smooths one x_size * y_size image in place. With three_by_three set, the
// flat 3x3 block (dt_x, dt_y unread); otherwise a Gaussian mask with
// half-extents trunc(2 dt) + 1 per axis. Borders are mirrored with the edge
// pixel repeated. With exclude_centre set the centre is left out of the mean
// and the median of the 8 neighbours is taken where the rest weighs too
// little. z_size is handed to senlarge and not used. A threshold that is not
// a positive number leaves the image unchanged; so does scratch storage that
// cannot be allocated ("Not enough memory! " on standard output).
DROVEL_API void drovel_smoothing(int three_by_three, unsigned char* image, float dt_x, float dt_y,
                                 int x_size, int y_size, int z_size, const unsigned char* lut,
                                 int exclude_centre);

// Copies *image into `enlarged`, larger by `border` on every side, the border
// mirrored with the edge pixel repeated; then points *image at `enlarged` and
// adds 2 * border to *x_size and *y_size. z_size is not used.
DROVEL_API void senlarge(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size,
                         int z_size, int border);

// Median of the 8 neighbours of (x, y): the mean of the 4th and 5th smallest,
// rounded down. All 8 neighbours must lie inside `image`.
DROVEL_API unsigned char drovel_median(const unsigned char* image, int y, int x, int x_size);

// ---- Volume smoothing ------------------------------------------------------

// The 3D counterpart of the per-axis drovel_smoothing, over a box of
// (2rx+1)(2ry+1)(2rz+1) voxels or the flat 3x3x3 block. Before each slice z
// it reports progress(context, z, z_size + 2 r) with the Gaussian mask of
// half-extent r (the largest of the three), (z + 1, z_size + 2) with the
// flat block; progress may be null. When progress asks to stop, the volume
// is left exactly as it was.
DROVEL_API void drovel_smoothing3d(drovel_progress_callback progress, void* context,
                                   int three_by_three, unsigned char* image, float dt_x, float dt_y,
                                   float dt_z, int x_size, int y_size, int z_size,
                                   const unsigned char* lut, int exclude_centre);

// The 3D border extension: larger by `border` on all six faces.
DROVEL_API void senlarge3d(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size,
                           int* z_size, int border);

// Median of the 26 neighbours of (x, y, z): the mean of the 13th and 14th
// smallest, rounded down. All 26 neighbours must lie inside `image`.
DROVEL_API unsigned char drovel_median3d(const unsigned char* image, int y, int x, int z,
                                         int x_size, int y_size);

// ---- Threaded smoothing ----------------------------------------------------

// Smooths a stack of z_size slices of x_size * y_size pixels, slice by slice,
// as drovel_smoothing does each slice, on `threads` threads (0: one per
// core, fewer for images too small to pay for them). After each slice i it
// reports progress(context, i, z_size) from the calling thread; progress may
// be null. When progress asks to stop, slices 0 .. i stay smoothed and the
// rest is left as it was. The result does not depend on the thread count.
DROVEL_API void drovel_smoothing2d_threaded(drovel_progress_callback progress, void* context,
                                            int three_by_three, unsigned char* image, float dt_x,
                                            float dt_y, int x_size, int y_size, int z_size,
                                            const unsigned char* lut, int exclude_centre,
                                            int threads);

// drovel_smoothing3d on `threads` threads (0 as above), with the same
// result and the same progress reports, in the same order, each made from
// the calling thread once the slices before it are done; a stop leaves the
// volume as it was.
DROVEL_API void drovel_smoothing3d_threaded(drovel_progress_callback progress, void* context,
                                            int three_by_three, unsigned char* image, float dt_x,
                                            float dt_y, float dt_z, int x_size, int y_size,
                                            int z_size, const unsigned char* lut,
                                            int exclude_centre, int threads);

// The edge operation of the host's drovel_edges on a plain buffer: builds
// the sixth-power table from bt, then edge strength (principle set) or
// edges, thinned when asked, drawn in `drawing_mode`. Every pass runs on
// `threads` threads (0 as above), the thinning in bands of rows that give
// the one raster scan's result. The result does not depend on the thread
// count. "Not enough memory! " on standard output leaves the image unchanged.
DROVEL_API void drovel_edges_threaded(int three_by_three, unsigned char* image, int principle,
                                      int thin, int max_no, int bt, int x_size, int y_size,
                                      int drawing_mode, int threads);

// ---- 16-bit images -----------------------------------------------------------

// The same operations over unsigned 16-bit samples (x fastest, as above). A
// strict extension: for samples that all lie in 0..255 every smoothing gives
// exactly the 8-bit result and edge detection marks exactly the same pixels;
// only the drawn white (65535) and the edge strength's scale (0..65535)
// follow the type. Sums are 64-bit throughout.

// The table for differences -65535..+65535, with the formulas of
// setup_brightness_lut (bt 1..65535; 0 gives all zeros): *lut points at the
// entry for difference 0 of 131071 entries. Only the _u16 routines take it;
// free it with free_brightness_lut_u16. On allocation failure *lut is null.
DROVEL_API void setup_brightness_lut_u16(unsigned char** lut, int bt, int form);
DROVEL_API void free_brightness_lut_u16(unsigned char* lut);

// drovel_smoothing (per-axis) over one 16-bit image.
DROVEL_API void drovel_smoothing_u16(int three_by_three, unsigned short* image, float dt_x,
                                     float dt_y, int x_size, int y_size, const unsigned char* lut,
                                     int exclude_centre);

// drovel_smoothing2d_threaded over a 16-bit stack.
DROVEL_API void drovel_smoothing2d_threaded_u16(drovel_progress_callback progress, void* context,
                                                int three_by_three, unsigned short* image,
                                                float dt_x, float dt_y, int x_size, int y_size,
                                                int z_size, const unsigned char* lut,
                                                int exclude_centre, int threads);

// drovel_smoothing3d and its threaded twin over a 16-bit volume.
DROVEL_API void drovel_smoothing3d_u16(drovel_progress_callback progress, void* context,
                                       int three_by_three, unsigned short* image, float dt_x,
                                       float dt_y, float dt_z, int x_size, int y_size, int z_size,
                                       const unsigned char* lut, int exclude_centre);
DROVEL_API void drovel_smoothing3d_threaded_u16(drovel_progress_callback progress, void* context,
                                                int three_by_three, unsigned short* image,
                                                float dt_x, float dt_y, float dt_z, int x_size,
                                                int y_size, int z_size, const unsigned char* lut,
                                                int exclude_centre, int threads);

// The classic drovel_smoothing (one threshold, half-extent trunc(1.5 dt) + 1,
// centre left out) over a 16-bit image, with its refusals, in 64-bit sums.
DROVEL_API void drovel_smoothing_classic_u16(int three_by_three, unsigned short* image, float dt,
                                             int x_size, int y_size, const unsigned char* lut);

// drovel_edges_threaded over a 16-bit image: edges drawn black (0) in a
// white (65535) ring, or the edge strength rescaled to 0..65535.
DROVEL_API void drovel_edges_threaded_u16(int three_by_three, unsigned short* image, int principle,
                                          int thin, int max_no, int bt, int x_size, int y_size,
                                          int drawing_mode, int threads);

// ---- Classic slice smoothing -----------------------------------------------

// The stand-alone tool's smoothing: one threshold for both axes, half-extent
// trunc(1.5 dt) + 1, centre always left out, median where the neighbours
// weigh nothing. Refuses dt above 15 or not a number, a Gaussian dt of 0 or
// less, images smaller than the mask and scratch storage that cannot be had,
// by a message on standard output and the end of the process with a failure
// status; the image is then untouched.
DROVEL_API void drovel_smoothing(int three_by_three, unsigned char* image, float dt, int x_size,
                                 int y_size, const unsigned char* lut);

// senlarge with the border width in last place and no z_size.
DROVEL_API void enlarge(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size,
                        int border);

// drovel_median computed on ints.
DROVEL_API int median(const unsigned char* image, int y, int x, int x_size);

// ---- Edge detection --------------------------------------------------------

// Response map with the 37-pixel mask: max_no - n where the similarity area n
// is at most max_no, else 0; the frame of width 3 stays 0.
DROVEL_API void drovel_principle(const unsigned char* image, int* response,
                                 const unsigned char* lut, int max_no, int x_size, int y_size);

// Response map with the 3x3 mask and the fixed threshold 730; max_no unread.
DROVEL_API void drovel_principle_small(const unsigned char* image, int* response,
                                       const unsigned char* lut, int max_no, int x_size,
                                       int y_size);

// Response map as drovel_principle, then marks 1 (first-moment test) or 2
// (second-moment test) in `marks`, which the caller has filled with 100.
DROVEL_API void drovel_edges(const unsigned char* image, int* response, unsigned char* marks,
                             const unsigned char* lut, int max_no, int x_size, int y_size);

// drovel_edges with the 3x3 mask; max_no unread.
DROVEL_API void drovel_edges_small(const unsigned char* image, int* response, unsigned char* marks,
                                   const unsigned char* lut, int max_no, int x_size, int y_size);

// Thins an edge mark map in place (marks <= 7 are edge pixels).
DROVEL_API void drovel_thin(const int* response, unsigned char* marks, int x_size, int y_size);

// Rescales `size` responses to 0..255 into `image`.
DROVEL_API void int_to_uchar(const int* response, unsigned char* image, int size);

// Draws edge pixels black into `image`, inside a white ring when
// drawing_mode is 0.
DROVEL_API void edge_draw(unsigned char* image, const unsigned char* marks, int x_size, int y_size,
                          int drawing_mode);

// ---- PGM files and the tool's help ----------------------------------------

// Every refusal below is one line on standard error naming the file, with
// the reason after a colon (the system's, where there is one), and the end
// of the process with a failure status.

// get_image reads at most DROVEL_DEFAULT_MAX_PIXELS pixels (drovel_c.h).

// Next decimal number of a PGM header in the stream: whitespace (blank,
// TAB, CR, LF, VT, FF) and '#' comments to the end of the line are skipped;
// the byte that ends the digits is consumed (a '#' there starts a comment,
// which is consumed through its end of line). Ends the process when another
// byte comes first or ends the digits, when the stream ends before a digit,
// or when the number overflows an int; the message gives the byte's offset.
DROVEL_API int getint(FILE* fd);

// Reads a binary PGM file, one byte per pixel, with at most
// DROVEL_DEFAULT_MAX_PIXELS pixels; *image is allocated with malloc and
// belongs to the caller. Once the raster has been read it prints
// "READ VALUE <n> " and a line feed on standard output, n the pixel bytes
// read. Refuses a file that cannot be opened or read, is not binary PGM
// ("P5", then whitespace, comments and decimal numbers as the Netpbm format
// defines them; the offending byte's offset is named), has a width or height
// below 1 or more pixels than the limit, has a maximum grey value outside
// 1..255 (a 16-bit file, 256..65535, is refused as "Image <file> is 16-bit
// PGM", with the value: get_image_u16 reads it), holds fewer pixel bytes
// than its header declares, or cannot be allocated. Sizes are checked
// before anything is allocated. Bytes after the raster are ignored.
DROVEL_API void get_image(const char* filename, unsigned char** image, int* x_size, int* y_size);

// get_image with a pixel limit of the caller's: max_pixels (never above
// INT_MAX; below 1 refuses every file).
DROVEL_API void get_image_limited(const char* filename, unsigned char** image, int* x_size,
                                  int* y_size, int max_pixels);

// Reads a binary PGM file of either depth as unsigned 16-bit samples, with
// the header's maximum grey value (1..65535) in *maxval: up to 255 one byte
// per sample, widened; above it two bytes per sample, most significant
// first. Samples are given as the file holds them, also any above *maxval.
// Otherwise as get_image: the header rules, the pixel limit, "READ VALUE
// <n>" with n the pixel bytes read (two per sample in a 16-bit file), the
// refusals and their messages. *image is allocated with malloc and belongs
// to the caller.
DROVEL_API void get_image_u16(const char* filename, unsigned short** image, int* x_size,
                              int* y_size, int* maxval);

// get_image_u16 with a pixel limit of the caller's, as get_image_limited.
DROVEL_API void get_image_u16_limited(const char* filename, unsigned short** image, int* x_size,
                                      int* y_size, int* maxval, int max_pixels);

// Writes a binary PGM file with maximum grey value 255. A regular file (or
// none) at `filename` is replaced only by a complete file: the image goes
// to a new file in the same folder (".<name>.XXXXXX"; the earlier file's
// mode, owner and group where the process may set them, else mode 0666
// less the umask), synced and closed, then renamed over it; on any failure that file
// is removed and the earlier one is left as it was, so the path may be the
// one the image was read from. A link is followed; devices and pipes are
// written in place. Refuses sizes that are not positive or overflow an int,
// a folder, a file that cannot be made or written whole.
DROVEL_API void put_image(const char* filename, const unsigned char* data, int x_size, int y_size);

// Writes unsigned 16-bit samples as a binary PGM file with maximum grey
// value maxval (1..65535): up to 255 one byte per sample, above it two,
// most significant first. Written as put_image writes, with its refusals;
// also refuses a maxval outside 1..65535 and a sample above maxval (its
// place is named), before anything is written.
DROVEL_API void put_image_u16(const char* filename, const unsigned short* data, int x_size,
                              int y_size, int maxval);

// Prints the help text of the drovel tool and ends the process with status 0.
[[noreturn]] DROVEL_API void usage();

#endif  // DROVEL_H
