// Edges and edge strength behind the C interface.
#include <cstdint>

#include "edges/edge_detection.h"
#include "interface/argument_checks.h"
#include "interface/brightness_table.h"
#include "interface/call_status.h"
#include "interface/calls.h"

namespace drovel {

// Edges, edge strength and the mask share this one path. The argument checks, the first question
// to the callback and the brightness table come before detect_edges_in_place gets the image, so a
// refusal at those steps leaves the pixels as they were.
template <class Sample>
drovel_status detect_edges(Sample* image, int x_size, int y_size, bool flat, bool strength,
                           int bt, int max_no, bool thin, int drawing_mode, int threads,
                           const Progress& progress, Leniency leniency, unsigned char* mask) {
  return guarded([&] {
    const int sizes[2] = {x_size, y_size};
    constexpr int kBits = sizeof(Sample) == 2 ? 16 : 8;
    // `s` keeps the first failure: once it is not DROVEL_OK the later checks are skipped, so none
    // of them can replace the message already set.
    drovel_status s = check_pointer(image, "image");
    if (s == DROVEL_OK) s = check_sizes(sizes, 2);
    // A lenient caller skips the range checks of `bt` and `max_no`, and the values then reach the
    // table and the kernel as given.
    if (s == DROVEL_OK && !leniency.any_bt) s = check_bt(bt, kBits);
    if (s == DROVEL_OK && !leniency.any_max_no) s = check_max_no(max_no);
    if (s == DROVEL_OK) s = check_threads(threads);
    if (s != DROVEL_OK) return s;
    // Asked before the table is allocated, so a callback that already wants to stop costs no
    // further work.
    if (!progress.report(0, 1)) return fail(DROVEL_STOPPED, "stopped by the progress callback");
    BrightnessTable<Sample> table(bt, 6);
    // The table reports a failed allocation by a null lut(), not by an exception, so guarded()
    // would not notice it.
    if (table.lut() == nullptr) {
      return fail_out_of_memory({"brightness similarity table", BrightnessTable<Sample>::kBytes});
    }
    using KernelSample = std::conditional_t<kBits == 16, std::uint16_t, unsigned char>;
    // Filled by position: three bools, then max_no, x_size, y_size and drawing_mode, all int. Two
    // neighbours swapped would still compile, so keep the order in step with EdgeRequest.
    const EdgeRequest request{flat, strength, thin, max_no, x_size, y_size, drawing_mode, mask};
    Shortage shortage;
    switch (detect_edges_in_place(reinterpret_cast<KernelSample*>(image), table.lut(), request,
                                  threads, &shortage, progress)) {
      case EdgeOutcome::kDone:
        return succeed();
      case EdgeOutcome::kOutOfMemory:
        return fail_out_of_memory(shortage);
      // Leaves the switch for the return below it, which gives the same words as a stop before the
      // start.
      case EdgeOutcome::kStopped:
        break;
    }
    return fail(DROVEL_STOPPED, "stopped by the progress callback");
  });
}

// The template's body is in this file while calls.h only declares it, so both sample types have to
// be instantiated here for other callers to link. The mask stays unsigned char for 16-bit images
// too.
template drovel_status detect_edges(unsigned char*, int, int, bool, bool, int, int, bool, int, int,
                                    const Progress&, Leniency, unsigned char*);
template drovel_status detect_edges(unsigned short*, int, int, bool, bool, int, int, bool, int, int,
                                    const Progress&, Leniency, unsigned char*);

}  // namespace drovel

extern "C" {

// Any nonzero `flat` or `thin` counts as set. No Leniency is passed, so its defaults keep `bt` and
// `max_no` under their range checks.
drovel_status drovel_edges_u8(unsigned char* image, int x_size, int y_size, int flat, int bt,
                              int max_no, int thin, int drawing_mode, int threads,
                              drovel_progress_callback progress, void* context) {
  return drovel::detect_edges(image, x_size, y_size, flat != 0, false, bt, max_no, thin != 0,
                              drawing_mode, threads, {progress, context, true});
}

drovel_status drovel_edges_u16(unsigned short* image, int x_size, int y_size, int flat, int bt,
                               int max_no, int thin, int drawing_mode, int threads,
                               drovel_progress_callback progress, void* context) {
  return drovel::detect_edges(image, x_size, y_size, flat != 0, false, bt, max_no, thin != 0,
                              drawing_mode, threads, {progress, context, true});
}

// Strength is the same call with `strength` true; `thin` and `drawing_mode` are not offered to the
// caller and go in as false and 0.
drovel_status drovel_edge_strength_u8(unsigned char* image, int x_size, int y_size, int flat,
                                      int bt, int max_no, int threads,
                                      drovel_progress_callback progress, void* context) {
  return drovel::detect_edges(image, x_size, y_size, flat != 0, true, bt, max_no, false, 0, threads,
                              {progress, context, true});
}

drovel_status drovel_edge_strength_u16(unsigned short* image, int x_size, int y_size, int flat,
                                       int bt, int max_no, int threads,
                                       drovel_progress_callback progress, void* context) {
  return drovel::detect_edges(image, x_size, y_size, flat != 0, true, bt, max_no, false, 0, threads,
                              {progress, context, true});
}

// The mask mode reads the image only: the cast lets it share the path that
// draws.
drovel_status drovel_edge_mask_u8(const unsigned char* image, int x_size, int y_size, int flat,
                                  int bt, int max_no, int thin, int threads, unsigned char* mask,
                                  drovel_progress_callback progress, void* context) {
  // Tested here because detect_edges takes a null mask as the wish to work in the image itself,
  // and this image is const to the caller.
  if (mask == nullptr) return drovel::fail(DROVEL_INVALID_ARGUMENT, "mask is null");
  return drovel::detect_edges(const_cast<unsigned char*>(image), x_size, y_size, flat != 0, false,
                              bt, max_no, thin != 0, 1, threads, {progress, context, true}, {},
                              mask);
}

drovel_status drovel_edge_mask_u16(const unsigned short* image, int x_size, int y_size, int flat,
                                   int bt, int max_no, int thin, int threads, unsigned char* mask,
                                   drovel_progress_callback progress, void* context) {
  // As for bytes: without this test a null mask would select the path that draws into the image
  // whose const is cast away below.
  if (mask == nullptr) return drovel::fail(DROVEL_INVALID_ARGUMENT, "mask is null");
  return drovel::detect_edges(const_cast<unsigned short*>(image), x_size, y_size, flat != 0, false,
                              bt, max_no, thin != 0, 1, threads, {progress, context, true}, {},
                              mask);
}

}  // extern "C"
