/*
 * Prints the failure line and flushes it past stdout's buffer.
 */
#include "common/scratch.h"

#include <cstdio>

namespace drovel {

void report_out_of_memory() {
  std::puts("Not enough memory! ");
  std::fflush(stdout);
}

}  // namespace drovel
