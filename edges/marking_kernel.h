// The marks that localisation's candidates call for, from their moments,
// a whole vector of candidates at once: the 8-bit path with the 37-pixel
// mask, after the moments kernel.
#ifndef DROVEL_EDGES_MARKING_KERNEL_H
#define DROVEL_EDGES_MARKING_KERNEL_H

#include <cstdint>

#include "edges/moments_kernel.h"

namespace drovel {

// Stands for a candidate the kernel leaves to the plain decision.
constexpr unsigned char kDecideByHand = 255;

// For candidates k < count, with the similarity area areas[k], the moments
// sums[k] (as disc_moment_sums gives them) and peaks[k] (bit s set where
// the response is a maximum along the step of slot s), the mark each calls
// for into marks[k]: 0 for none, 1 where the first moments give the
// direction (an area above first_moment_area, the weighted centre beyond
// factor10 / 10 times the area), else 2; or kDecideByHand where only the
// roundings of the method can tell (ratios of exactly 0.5 or 2, lengths
// within 2^-20 of the bound) or the area lies outside 0 .. 4096. factor10
// is at most 10. Returns how many it did, a multiple of the vector width;
// none where no vector kernel is compiled.
int marks_from_moments(const std::int16_t (*sums)[kMomentLanes], const int* areas,
                       const unsigned char* peaks, int count, int first_moment_area, int factor10,
                       unsigned char* marks);

}  // namespace drovel

#endif
