// The exported smoothing routines of drovel.h: each prepares its scratch
// storage and runs the stack or volume smoothing, on one thread or many.
#include <cstdint>

#include "drovel.h"
#include "smoothing/slice_smoothing.h"
#include "smoothing/threaded_smoothing.h"
#include "smoothing/volume_smoothing.h"

// Entry points that put scratch storage on the stack, prepare it, and run the smoothing on the
// caller's image in place only if preparation succeeded. They return nothing, so a bad threshold
// or an oversized image shows only as an unchanged image. The byte and 16-bit versions differ in
// sample type alone, and the single-threaded volume entries forward to the threaded ones.
void drovel_smoothing(int three_by_three, unsigned char* image, float dt_x, float dt_y, int x_size,
                      int y_size, int /*z_size*/, const unsigned char* lut, int exclude_centre) {
  drovel::SliceSmoothing s;
  if (drovel::prepared(
          drovel::prepare_slice_smoothing(&s, three_by_three != 0, dt_x, dt_y, x_size, y_size))) {
    // The first 1 is the slice count and the last the thread count; an empty Progress stands in
    // for the callback this signature lacks.
    drovel::smooth_stack_threaded(s, drovel::Progress{}, image, 1, lut, exclude_centre != 0, 1);
  }
}

// Smooths a single slice on one thread. The plain loop reads lut at centre minus neighbour, so lut
// must point at the entry for difference 0 with entries on both sides: a centre of 10 and a
// neighbour of 200 read lut[-190].
void drovel_smoothing_u16(int three_by_three, unsigned short* image, float dt_x, float dt_y,
                          int x_size, int y_size, const unsigned char* lut, int exclude_centre) {
  drovel::SliceSmoothingU16 s;
  if (drovel::prepared(
          drovel::prepare_slice_smoothing(&s, three_by_three != 0, dt_x, dt_y, x_size, y_size))) {
    drovel::smooth_stack_threaded(s, drovel::Progress{}, reinterpret_cast<std::uint16_t*>(image), 1,
                                  lut, exclude_centre != 0, 1);
  }
}

// The scratch is sized for one slice whatever z_size is, and is complete before the first slice
// changes. No go_on is passed to the preparation, so progress is not consulted while the window is
// built.
void drovel_smoothing2d_threaded(drovel_progress_callback progress, void* context,
                                 int three_by_three, unsigned char* image, float dt_x, float dt_y,
                                 int x_size, int y_size, int z_size, const unsigned char* lut,
                                 int exclude_centre, int threads) {
  drovel::SliceSmoothing s;
  if (drovel::prepared(
          drovel::prepare_slice_smoothing(&s, three_by_three != 0, dt_x, dt_y, x_size, y_size))) {
    drovel::smooth_stack_threaded(s, {progress, context}, image, z_size, lut, exclude_centre != 0,
                                  threads);
  }
}

void drovel_smoothing3d_threaded(drovel_progress_callback progress, void* context,
                                 int three_by_three, unsigned char* image, float dt_x, float dt_y,
                                 float dt_z, int x_size, int y_size, int z_size,
                                 const unsigned char* lut, int exclude_centre, int threads) {
  drovel::VolumeSmoothing s;
  if (drovel::prepared(drovel::prepare_volume_smoothing(&s, three_by_three != 0, dt_x, dt_y, dt_z,
                                                        x_size, y_size, z_size))) {
    // Takes no z_size: the depth given to the preparation reaches the smoothing only through s.
    drovel::smooth_volume_threaded(s, {progress, context}, image, lut, exclude_centre != 0,
                                   threads);
  }
}

void drovel_smoothing2d_threaded_u16(drovel_progress_callback progress, void* context,
                                     int three_by_three, unsigned short* image, float dt_x,
                                     float dt_y, int x_size, int y_size, int z_size,
                                     const unsigned char* lut, int exclude_centre, int threads) {
  drovel::SliceSmoothingU16 s;
  if (drovel::prepared(
          drovel::prepare_slice_smoothing(&s, three_by_three != 0, dt_x, dt_y, x_size, y_size))) {
    // The cast changes only the pointer's type; the samples are smoothed where they lie, without a
    // converted copy.
    drovel::smooth_stack_threaded(s, {progress, context}, reinterpret_cast<std::uint16_t*>(image),
                                  z_size, lut, exclude_centre != 0, threads);
  }
}

// Unlike the slice entries, the preparation needs dt_z and z_size too, because the window also
// reaches into neighbouring slices.
void drovel_smoothing3d_threaded_u16(drovel_progress_callback progress, void* context,
                                     int three_by_three, unsigned short* image, float dt_x,
                                     float dt_y, float dt_z, int x_size, int y_size, int z_size,
                                     const unsigned char* lut, int exclude_centre, int threads) {
  drovel::VolumeSmoothingU16 s;
  if (drovel::prepared(drovel::prepare_volume_smoothing(&s, three_by_three != 0, dt_x, dt_y, dt_z,
                                                        x_size, y_size, z_size))) {
    drovel::smooth_volume_threaded(s, {progress, context}, reinterpret_cast<std::uint16_t*>(image),
                                   lut, exclude_centre != 0, threads);
  }
}

void drovel_smoothing3d(drovel_progress_callback progress, void* context, int three_by_three,
                        unsigned char* image, float dt_x, float dt_y, float dt_z, int x_size,
                        int y_size, int z_size, const unsigned char* lut, int exclude_centre) {
  // One thread, with progress and context handed on, so callbacks work as in the threaded entry.
  drovel_smoothing3d_threaded(progress, context, three_by_three, image, dt_x, dt_y, dt_z, x_size,
                              y_size, z_size, lut, exclude_centre, 1);
}

// Shares the 16-bit threaded path, so a change there applies here as well.
void drovel_smoothing3d_u16(drovel_progress_callback progress, void* context, int three_by_three,
                            unsigned short* image, float dt_x, float dt_y, float dt_z, int x_size,
                            int y_size, int z_size, const unsigned char* lut, int exclude_centre) {
  drovel_smoothing3d_threaded_u16(progress, context, three_by_three, image, dt_x, dt_y, dt_z,
                                  x_size, y_size, z_size, lut, exclude_centre, 1);
}
