// Scratch blocks kept between calls: the enlarged copies of the smoothing
// and the maps of the threaded edge detection go back here instead of to
// the system, so that a later call finds their pages already faulted in,
// whatever else the process did in between. What
// is kept is bounded, and drovel_trim_scratch (drovel_c.h) gives it all
// back.
#ifndef DROVEL_COMMON_KEPT_SCRATCH_H
#define DROVEL_COMMON_KEPT_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace drovel {

// A block of at least `bytes` bytes, *capacity of them: a kept one when one
// fits, else one of the C library's of exactly `bytes`; null when there is
// no memory even after the kept blocks are given back.
void* take_scratch(std::size_t bytes, std::size_t* capacity);
// Keeps a block of take_scratch, of that capacity, for a later call, or
// frees it (null is ignored).
void give_back_scratch(void* block, std::size_t capacity);
// Frees every kept block; returns their bytes.
std::size_t trim_scratch();
// Bytes kept now.
std::size_t kept_scratch_bytes();

template <class Sample>
struct ScratchGiveBack {
  std::size_t capacity = 0;
  void operator()(Sample* block) const { give_back_scratch(block, capacity); }
};
template <class Sample>
using ScratchArray = std::unique_ptr<Sample[], ScratchGiveBack<Sample>>;

// `count` samples of scratch (uninitialised), or null.
template <class Sample>
ScratchArray<Sample> take_scratch_array(std::size_t count) {
  if (count > SIZE_MAX / sizeof(Sample)) return ScratchArray<Sample>();
  std::size_t capacity = 0;
  Sample* block = static_cast<Sample*>(take_scratch(count * sizeof(Sample), &capacity));
  return ScratchArray<Sample>(block, ScratchGiveBack<Sample>{capacity});
}

}  // namespace drovel

#endif
