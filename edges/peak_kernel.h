// The pixels of a row of responses that may be marked as edges, by the
// vector kernel: those localisation must form the moments for.
#ifndef DROVEL_EDGES_PEAK_KERNEL_H
#define DROVEL_EDGES_PEAK_KERNEL_H

#include <cstddef>
#include <cstdint>

namespace drovel {

// For the first pixels of `count` (at most 64) from `centre`, bit k of
// *flags set where pixel k's response is positive and a maximum along at
// least one of the four steps (0, 1), (1, 0), (1, 1) and (-1, 1): above
// its forward neighbour and not below its backward one, and with
// `two_steps` the same against the neighbours two steps away. Returns how
// many pixels it did, a multiple of the vector width; reads the responses
// within two steps of each. The rest are left to the caller.
int peak_candidates(const int* centre, std::ptrdiff_t width, int count, bool two_steps,
                    std::uint64_t* flags);

}  // namespace drovel

#endif
