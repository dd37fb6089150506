// The rules on the C interface's arguments (drovel_c.h states them), each
// checked in one place for every routine, with the message that names it.
#ifndef DROVEL_INTERFACE_ARGUMENT_CHECKS_H
#define DROVEL_INTERFACE_ARGUMENT_CHECKS_H

#include "drovel_c.h"

namespace drovel {

// Each returns DROVEL_OK, or the status with the calling thread's message set.
drovel_status check_pointer(const void* pointer, const char* name);
// Every size at least 1 (`count` of them: x, y, then z).
drovel_status check_sizes(const int* sizes, int count);
// DROVEL_BT_MIN .. drovel_bt_max(bits).
drovel_status check_bt(int bt, int bits);
drovel_status check_threads(int threads);
drovel_status check_max_no(int max_no);
// Distance thresholds of `count` axes (x, y, then z), each above 0 and
// below `limit`, whose Gaussian window has at most INT_MAX entries.
drovel_status check_distance_thresholds(const float* dts, int count, float limit);
// A Gaussian window (of thresholds that passed the check above) whose
// scratch, the mask and the kernels' terms, would take more memory than
// the machine has: DROVEL_OUT_OF_MEMORY at once, instead of minutes of
// paging or of the plain loop.
drovel_status check_window_memory(const float* dts, int count);

}  // namespace drovel

#endif
