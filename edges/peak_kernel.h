// The pixels of a row of responses that may be marked as edges, by the
// vector kernel: those localisation must form the moments for.
#ifndef DROVEL_EDGES_PEAK_KERNEL_H
#define DROVEL_EDGES_PEAK_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "edges/edge_direction.h"

namespace drovel {

// For the first pixels of `count` (at most 64) from `centre`, bit k of
// flags[s] set where pixel k's response is positive and a maximum along
// the step of slot s (kStepOfSlot): above its forward neighbour and not below its backward one, and
// with `two_steps` the same against the neighbours two steps away. Returns
// how many pixels it did, a multiple of the vector width; reads the
// responses within two steps of each. The rest are left to the caller.
int peak_candidates(const int* centre, std::ptrdiff_t width, int count, bool two_steps,
                    std::uint64_t (&flags)[kSteps]);

}  // namespace drovel

#endif
