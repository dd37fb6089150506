// The pixels of a row of responses that may be marked as edges, by the
// vector kernel: those localisation must form the moments for.
#ifndef DROVEL_EDGES_PEAK_KERNEL_H
#define DROVEL_EDGES_PEAK_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "edges/edge_direction.h"

namespace drovel {

// A row's candidates in column order: where each is, bit s of its peaks
// set where its response is a maximum along the step of slot s
// (kStepOfSlot), and the response itself.
struct CandidateList {
  int* columns;
  unsigned char* peaks;
  int* responses;
  int count = 0;
};

// Appends the candidates among the first pixels of `count` (at most 64)
// from `centre`, the pixel of column `first_column`: those whose response
// is positive and a maximum along at least one step, above the forward
// neighbour and not below the backward one, and with `two_steps` the same
// against the neighbours two steps away. Returns how many pixels it did, a
// multiple of the vector width; the rest are left to the caller. Reads the
// responses within two steps of each.
int peak_candidates(const int* centre, std::ptrdiff_t width, int count, bool two_steps,
                    int first_column, CandidateList* list);

}  // namespace drovel

#endif
