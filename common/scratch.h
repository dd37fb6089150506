// Scratch storage that could not be had, and how that is reported.
#ifndef DROVEL_COMMON_SCRATCH_H
#define DROVEL_COMMON_SCRATCH_H

#include <cstddef>

namespace drovel {

// What a call failed to allocate, for messages that name it.
struct Shortage {
  const char* what = nullptr;  // e.g. "enlarged copy"
  std::size_t bytes = 0;
};

// The library's one line for a memory failure: "Not enough memory! " on
// standard output.
void report_out_of_memory();

}  // namespace drovel

#endif
