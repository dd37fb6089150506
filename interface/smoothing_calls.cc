// Slice, volume and classic smoothing behind the C interface: every
// argument checked, scratch storage and the table had, then the image
// touched.
#include <cstdint>

#include "common/stop_polls.h"
#include "interface/argument_checks.h"
#include "interface/brightness_table.h"
#include "interface/call_status.h"
#include "interface/calls.h"
#include "smoothing/classic_smoothing.h"
#include "smoothing/threaded_smoothing.h"

namespace drovel {
namespace {

// The samples the smoothing kernels take for a sample type of the interface.
template <class Sample>
using KernelSample = std::conditional_t<sizeof(Sample) == 2, std::uint16_t, unsigned char>;

// Changes the pointer's type and copies nothing, so the kernels work directly on the caller's
// samples.
template <class Sample>
KernelSample<Sample>* kernel_samples(Sample* image) {
  return reinterpret_cast<KernelSample<Sample>*>(image);
}

constexpr int bits_of(std::size_t bytes) { return bytes == 2 ? 16 : 8; }

// The checks that slices, volumes and the classic smoothing share, stopping at the first failure
// so that its message stands. `sizes` must hold `count` entries. Of the leniencies `any_bt` alone
// is looked at; for `no_slices` the callers put other sizes in.
drovel_status check_common(const void* image, const int* sizes, int count, int bt, int bits,
                           int threads, const Leniency& leniency) {
  drovel_status s = check_pointer(image, "image");
  if (s == DROVEL_OK) s = check_sizes(sizes, count);
  if (s == DROVEL_OK && !leniency.any_bt) s = check_bt(bt, bits);
  if (s == DROVEL_OK) s = check_threads(threads);
  return s;
}

// Turns the outcome of preparing a window into a status, with a message for all but kReady.
// `sizes` needs at least two entries, as the first two are printed; a `count` above 2 merely adds
// that z_size is too large as well.
drovel_status prepared(Preparation preparation, const Shortage& shortage, const int* sizes,
                       int count, int border) {
  switch (preparation) {
    case Preparation::kReady:
      return DROVEL_OK;
    case Preparation::kOutOfMemory:
      return fail_out_of_memory(shortage);
    case Preparation::kTooLarge:
      return fail(DROVEL_TOO_LARGE,
                  "x_size %d, y_size %d%s are too large to smooth: with the window's border of %d "
                  "a side passes 2147483647 or the samples cannot be addressed",
                  sizes[0], sizes[1], count > 2 ? ", z_size too" : "", border);
    case Preparation::kStopped:
      return fail(DROVEL_STOPPED, "stopped by the progress callback");
    case Preparation::kBadThreshold:
      break;  // checked before: would be a fault of ours
  }
  // Reached by kBadThreshold or a value outside the enumeration, and reported as internal because
  // the callers check their thresholds first.
  return fail(DROVEL_INTERNAL_ERROR, "the distance thresholds passed the checks but sized no window");
}

drovel_status stopped() { return fail(DROVEL_STOPPED, "stopped by the progress callback"); }

// Needs no table object, since kBytes belongs to the type; that makes it usable after a
// construction that got no memory.
template <class Sample>
drovel_status table_missing() {
  return fail_out_of_memory({"brightness similarity table", BrightnessTable<Sample>::kBytes});
}

}  // namespace

// Smooths a stack slice by slice with a window in x and y. The steps run from cheap to costly:
// arguments, window, brightness table, then the threaded pass. The preparation and the table are
// not given the image, so a failure up to there leaves it unchanged.
template <class Sample>
drovel_status smooth_slices(Sample* image, int x_size, int y_size, int z_size, bool flat,
                            float dt_x, float dt_y, int bt, bool exclude_centre, int threads,
                            const Progress& progress, Leniency leniency) {
  return guarded([&] {
    // A lenient call without slices smooths no pixel: no size to check.
    const bool none = leniency.no_slices && z_size == 0;
    // With `none` set, 1 x 1 x 1 goes to the size check in place of the real sizes, so a 0 x 0 x 0
    // call passes it. The pointer, the thread count and the thresholds are still checked.
    const int sizes[3] = {none ? 1 : x_size, none ? 1 : y_size, none ? 1 : z_size};
    drovel_status s = check_common(image, sizes, 3, bt, bits_of(sizeof(Sample)), threads, leniency);
    const float dts[2] = {dt_x, dt_y};
    // The flat window takes no distance thresholds, so with `flat` set dt_x and dt_y are not
    // examined.
    if (s == DROVEL_OK && !flat) s = check_distance_thresholds(dts, 2, DROVEL_SLICE_DT_LIMIT);
    // Comes after the thresholds' own check, so the memory estimate works with values already
    // accepted.
    if (s == DROVEL_OK && !flat) s = check_window_memory(dts, 2);
    if (s != DROVEL_OK) return s;
    if (z_size == 0) return succeed();  // a lenient call without slices
    BasicSliceSmoothing<KernelSample<Sample>> smoothing;
    // Wraps the callback so that the preparation can be stopped through the lambda below as well
    // as the smoothing itself.
    StopPolls stop(progress);
    s = prepared(prepare_slice_smoothing(&smoothing, flat, dt_x, dt_y, x_size, y_size,
                                         [&] { return stop.go_on(); }),
                 smoothing.shortage, sizes, 2, smoothing.border);
    if (s != DROVEL_OK) return s;
    BrightnessTable<Sample> table(bt, 2);
    if (table.lut() == nullptr) return table_missing<Sample>();
    // z_size goes to this pass and not to the preparation above: the window lies within one slice,
    // so its setup does not depend on how many there are. A false result means that the callback
    // stopped the work.
    if (!smooth_stack_threaded(smoothing, progress, kernel_samples(image), z_size, table.lut(),
                               exclude_centre, threads)) {
      return stopped();
    }
    return succeed();
  });
}

// Follows the same steps as smooth_slices, with a third threshold for a window that also reaches
// across slices. The volume's limit, DROVEL_VOLUME_DT_LIMIT, is applied to all three thresholds.
template <class Sample>
drovel_status smooth_volume(Sample* image, int x_size, int y_size, int z_size, bool flat,
                            float dt_x, float dt_y, float dt_z, int bt, bool exclude_centre,
                            int threads, const Progress& progress, Leniency leniency) {
  return guarded([&] {
    // A lenient call without slices smooths no pixel: no size to check.
    const bool none = leniency.no_slices && z_size == 0;
    // As for slices, a lenient call with z_size 0 is checked as 1 x 1 x 1, whatever x_size and
    // y_size are.
    const int sizes[3] = {none ? 1 : x_size, none ? 1 : y_size, none ? 1 : z_size};
    drovel_status s = check_common(image, sizes, 3, bt, bits_of(sizeof(Sample)), threads, leniency);
    const float dts[3] = {dt_x, dt_y, dt_z};
    if (s == DROVEL_OK && !flat) s = check_distance_thresholds(dts, 3, DROVEL_VOLUME_DT_LIMIT);
    if (s == DROVEL_OK && !flat) s = check_window_memory(dts, 3);
    if (s != DROVEL_OK) return s;
    // Has to come before the preparation, which is given z_size and would otherwise be asked to
    // set up a volume without slices.
    if (z_size == 0) return succeed();
    BasicVolumeSmoothing<KernelSample<Sample>> smoothing;
    StopPolls stop(progress);
    // Unlike the slice preparation this one takes z_size, so the pass below needs no sizes of its
    // own.
    s = prepared(prepare_volume_smoothing(&smoothing, flat, dt_x, dt_y, dt_z, x_size, y_size,
                                          z_size, [&] { return stop.go_on(); }),
                 smoothing.shortage, sizes, 3, smoothing.border);
    if (s != DROVEL_OK) return s;
    BrightnessTable<Sample> table(bt, 2);
    if (table.lut() == nullptr) return table_missing<Sample>();
    if (!smooth_volume_threaded(smoothing, progress, kernel_samples(image), table.lut(),
                                exclude_centre, threads)) {
      return stopped();
    }
    return succeed();
  });
}

// Smooths one image with the classic mask. It takes no thread count and no leniency, and it
// refuses an image smaller than its mask.
template <class Sample>
drovel_status smooth_classic(Sample* image, int x_size, int y_size, bool flat, float dt, int bt,
                             const Progress& progress) {
  return guarded([&] {
    const int sizes[2] = {x_size, y_size};
    // This call has no thread count, so 0 fills that place in the shared check; the empty Leniency
    // keeps the check of `bt`.
    drovel_status s = check_common(image, sizes, 2, bt, bits_of(sizeof(Sample)), 0, {});
    if (s != DROVEL_OK) return s;
    // The flat block reads no threshold, but a NaN is none at all.
    if (!(dt <= DROVEL_CLASSIC_DT_MAX) || (!flat && !(dt > 0.0f))) {
      // The comparisons are written negated because a NaN makes both false and so lands here. With
      // `flat` set, 0 or a negative dt passes, as the lower bound is tested for the other mask
      // only.
      return fail(DROVEL_INVALID_ARGUMENT, "dt %g must be above 0 and at most %g", static_cast<double>(dt),
                  static_cast<double>(DROVEL_CLASSIC_DT_MAX));
    }
    // The mask's half extent, taken after dt is known to be in range. The full side is 2 * r + 1:
    // an r of 4 gives 9 x 9, so an image 9 wide is accepted and one 8 wide is refused.
    const int r = classic_half_extent(flat, dt);
    if (2 * r + 1 > x_size || 2 * r + 1 > y_size) {
      return fail(DROVEL_INVALID_ARGUMENT,
                  "the image of %d x %d is smaller than the mask of %d x %d that dt %g gives", x_size,
                  y_size, 2 * r + 1, 2 * r + 1, static_cast<double>(dt));
    }
    // The callback is asked once before the table is built, so a stop at this point costs no
    // allocation and leaves the image alone.
    if (!progress.report(0, 1)) return stopped();
    BrightnessTable<Sample> table(bt, 2);
    if (table.lut() == nullptr) return table_missing<Sample>();
    Shortage shortage;
    StopPolls stop(progress);
    // Calls the kernel's overload, not this template again: the argument list, with the table, the
    // shortage and the polling lambda, selects it.
    switch (drovel::smooth_classic(flat, kernel_samples(image), dt, x_size, y_size, table.lut(),
                                   &shortage, [&] { return stop.go_on(); })) {
      case ClassicRefusal::kNone:
        return succeed();
      case ClassicRefusal::kOutOfMemory:
        return fail_out_of_memory(shortage);
      case ClassicRefusal::kStopped:
        return stopped();
      default:
        // The sizes and dt were checked above, so a further refusal is reported as internal and
        // not as the caller's mistake.
        return fail(DROVEL_INTERNAL_ERROR, "the classic smoothing refused what passed its checks");
    }
  });
}

// The bodies of the three templates are in this file, so they must be instantiated here for users
// of calls.h to link. The parameter lists have to follow the definitions: change one and this
// macro changes with it.
#define DROVEL_SMOOTHING_CALLS(Sample)                                                         \
  template drovel_status smooth_slices(Sample*, int, int, int, bool, float, float, int, bool,  \
                                       int, const Progress&, Leniency);                        \
  template drovel_status smooth_volume(Sample*, int, int, int, bool, float, float, float, int, \
                                       bool, int, const Progress&, Leniency);                  \
  template drovel_status smooth_classic(Sample*, int, int, bool, float, int, const Progress&);
DROVEL_SMOOTHING_CALLS(unsigned char)
DROVEL_SMOOTHING_CALLS(unsigned short)
#undef DROVEL_SMOOTHING_CALLS

}  // namespace drovel

extern "C" {

// Any nonzero `flat` or `exclude_centre` counts as true. Leniency stays at its defaults, so z_size
// is checked as given. The Progress built in the braces lives until the call returns, long enough
// for the references taken to it.
drovel_status drovel_smooth_slices_u8(unsigned char* image, int x_size, int y_size, int z_size,
                                      int flat, float dt_x, float dt_y, int bt, int exclude_centre,
                                      int threads, drovel_progress_callback progress,
                                      void* context) {
  return drovel::smooth_slices(image, x_size, y_size, z_size, flat != 0, dt_x, dt_y, bt,
                               exclude_centre != 0, threads, {progress, context, true});
}

drovel_status drovel_smooth_slices_u16(unsigned short* image, int x_size, int y_size, int z_size,
                                       int flat, float dt_x, float dt_y, int bt,
                                       int exclude_centre, int threads,
                                       drovel_progress_callback progress, void* context) {
  return drovel::smooth_slices(image, x_size, y_size, z_size, flat != 0, dt_x, dt_y, bt,
                               exclude_centre != 0, threads, {progress, context, true});
}

// dt_x, dt_y and dt_z are neighbouring floats passed by position, so a swap would compile and
// smooth along the wrong axes.
drovel_status drovel_smooth_volume_u8(unsigned char* image, int x_size, int y_size, int z_size,
                                      int flat, float dt_x, float dt_y, float dt_z, int bt,
                                      int exclude_centre, int threads,
                                      drovel_progress_callback progress, void* context) {
  return drovel::smooth_volume(image, x_size, y_size, z_size, flat != 0, dt_x, dt_y, dt_z, bt,
                               exclude_centre != 0, threads, {progress, context, true});
}

drovel_status drovel_smooth_volume_u16(unsigned short* image, int x_size, int y_size, int z_size,
                                       int flat, float dt_x, float dt_y, float dt_z, int bt,
                                       int exclude_centre, int threads,
                                       drovel_progress_callback progress, void* context) {
  return drovel::smooth_volume(image, x_size, y_size, z_size, flat != 0, dt_x, dt_y, dt_z, bt,
                               exclude_centre != 0, threads, {progress, context, true});
}

// Offers neither `threads` nor `exclude_centre`, as smooth_classic takes neither.
drovel_status drovel_smooth_classic_u8(unsigned char* image, int x_size, int y_size, int flat,
                                       float dt, int bt, drovel_progress_callback progress,
                                       void* context) {
  return drovel::smooth_classic(image, x_size, y_size, flat != 0, dt, bt, {progress, context, true});
}

drovel_status drovel_smooth_classic_u16(unsigned short* image, int x_size, int y_size, int flat,
                                        float dt, int bt, drovel_progress_callback progress,
                                        void* context) {
  return drovel::smooth_classic(image, x_size, y_size, flat != 0, dt, bt, {progress, context, true});
}

}  // extern "C"
