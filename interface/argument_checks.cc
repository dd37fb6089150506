/*
 * Turns the argument rules of the C interface into checks that stop at the first broken rule and
 * report it through fail, which takes the status and a printf-style message. The checks on
 * distance thresholds build on one another: gaussian_half_extent turns each threshold into a reach
 * in pixels, the reaches give the window's size, and check_window_memory weighs that size against
 * the machine's physical memory. It must run after check_distance_thresholds, because it does not
 * test its thresholds again. The plain functions at the end hand the header's limits to callers at
 * run time.
 */
#include "interface/argument_checks.h"

#include <climits>

#include <unistd.h>

#include "interface/call_status.h"
#include "smoothing/window.h"

namespace drovel {
namespace {

// Indexed by axis in the order x, y, z, so a count passed to the checks below must not exceed 3.
const char* const kSizeNames[3] = {"x_size", "y_size", "z_size"};
const char* const kDtNames[3] = {"dt_x", "dt_y", "dt_z"};

}  // namespace

drovel_status check_pointer(const void* pointer, const char* name) {
  if (pointer == nullptr) return fail(DROVEL_INVALID_ARGUMENT, "%s is null", name);
  return DROVEL_OK;
}

drovel_status check_sizes(const int* sizes, int count) {
  for (int i = 0; i < count; ++i) {
    if (sizes[i] < 1)
      return fail(DROVEL_INVALID_ARGUMENT, "%s %d must be at least 1", kSizeNames[i], sizes[i]);
  }
  return DROVEL_OK;
}

drovel_status check_bt(int bt, int bits) {
  // For a depth other than 8 or 16 this is 0, below DROVEL_BT_MIN, so every bt is refused.
  const int most = drovel_bt_max(bits);
  if (bt < DROVEL_BT_MIN || bt > most) {
    return fail(DROVEL_INVALID_ARGUMENT,
                "bt %d must be a brightness threshold from %d to %d for %d-bit samples", bt,
                DROVEL_BT_MIN, most, bits);
  }
  return DROVEL_OK;
}

drovel_status check_threads(int threads) {
  if (threads < 0)
    return fail(DROVEL_INVALID_ARGUMENT, "threads %d must be 0 (automatic) or more", threads);
  return DROVEL_OK;
}

drovel_status check_max_no(int max_no) {
  if (max_no < DROVEL_MAX_NO_MIN || max_no > DROVEL_MAX_NO_MAX) {
    return fail(DROVEL_INVALID_ARGUMENT, "max_no %d must be from %d to %d", max_no,
                DROVEL_MAX_NO_MIN, DROVEL_MAX_NO_MAX);
  }
  return DROVEL_OK;
}

drovel_status check_distance_thresholds(const float* dts, int count, float limit) {
  // An axis beyond count keeps reach 0 and so a window side of 2 * 0 + 1 = 1, which lets slices
  // and volumes share the product test below.
  int r[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    // Written so that NaN fails too.
    if (!(dts[i] > 0.0f && dts[i] < limit) || !gaussian_half_extent(dts[i], &r[i])) {
      return fail(DROVEL_INVALID_ARGUMENT, "%s %g must be above 0 and below %g", kDtNames[i],
                  static_cast<double>(dts[i]), static_cast<double>(limit));
    }
  }
  if (!window_fits(r[0], r[1], r[2])) {
    return fail(DROVEL_INVALID_ARGUMENT,
                "the distance thresholds give a window of (2 * %d + 1) x (2 * %d + 1) x "
                "(2 * %d + 1) entries, more than %d",
                r[0], r[1], r[2], INT_MAX);
  }
  return DROVEL_OK;
}

drovel_status check_window_memory(const float* dts, int count) {
  // The mask's byte and the kernels' terms (pairs, mirror pairs and their
  // steps) come to about this much a window entry.
  constexpr double kBytesPerEntry = 41;
  // Kept in double so that the product cannot overflow an integer. Three thresholds of 100 reach
  // 201 pixels each, giving 403 * 403 * 403 = 65450827 entries and about 2.7 GB.
  double entries = 1;
  for (int i = 0; i < count; ++i) {
    int r = 0;
    gaussian_half_extent(dts[i], &r);
    entries *= 2.0 * r + 1;
  }
  // This is all the physical memory, not what is free now, so a window that passes may still fail
  // to allocate.
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return DROVEL_OK;  // the system would not say
  const double memory = static_cast<double>(pages) * static_cast<double>(page);
  const double needed = entries * kBytesPerEntry;
  if (needed <= memory) return DROVEL_OK;
  return fail(DROVEL_OUT_OF_MEMORY,
              "not enough memory for the window of these distance thresholds: its %.0f entries "
              "need about %.1f GB of scratch, more than the %.1f GB this machine has",
              entries, needed / 1e9, memory / 1e9);
}

}  // namespace drovel

float drovel_slice_dt_limit(void) { return DROVEL_SLICE_DT_LIMIT; }
float drovel_volume_dt_limit(void) { return DROVEL_VOLUME_DT_LIMIT; }
float drovel_classic_dt_max(void) { return DROVEL_CLASSIC_DT_MAX; }
int drovel_bt_min(void) { return DROVEL_BT_MIN; }
int drovel_bt_max(int bits) {
  return bits == 8 ? DROVEL_BT_MAX_U8 : bits == 16 ? DROVEL_BT_MAX_U16 : 0;
}
int drovel_max_no_min(void) { return DROVEL_MAX_NO_MIN; }
int drovel_max_no_max(void) { return DROVEL_MAX_NO_MAX; }

int drovel_half_extent(float dt) {
  int r = 0;
  // The negated range test also turns NaN into -1, before gaussian_half_extent is called.
  if (!(dt > 0.0f && dt < DROVEL_SLICE_DT_LIMIT) || !drovel::gaussian_half_extent(dt, &r)) return -1;
  return r;
}
