// Advice to back large blocks with huge pages.
#ifndef DROVEL_COMMON_HUGE_PAGES_H
#define DROVEL_COMMON_HUGE_PAGES_H

#include <cstddef>

namespace drovel {

// glibc takes blocks from its heap only up to this size; larger ones are
// mapped afresh for each allocation, and their pages fault in one by one
// on first touch, every call again.
constexpr std::size_t kLargestHeapBlock = std::size_t{32} << 20;

// For a block of at least kLargestHeapBlock bytes, asks the kernel to back
// it with huge pages where it allows that only on request (Linux's
// transparent huge pages in "madvise" mode): a 2 MiB page faults in at
// once instead of 512 small ones. Smaller blocks, and other systems, are
// left as they are; a refusal changes nothing but the speed.
void advise_huge_pages(void* block, std::size_t bytes);

}  // namespace drovel

#endif
