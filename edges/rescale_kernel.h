// The vector kernels of the edge strength's rescale: the extremes of the
// responses, and the grey values by the exact multiply and shift.
#ifndef DROVEL_EDGES_RESCALE_KERNEL_H
#define DROVEL_EDGES_RESCALE_KERNEL_H

#include <cstddef>
#include <cstdint>

namespace drovel {

// The smallest and largest of response[0 .. size - 1], size > 0.
void response_extremes(const int* response, std::size_t size, int* min, int* max);

// image[k] = ((response[k] - min) * multiplier) >> shift, the difference in
// unsigned 32 bits, for responses whose difference from min is below 2^15;
// multiplier < 2^32, 16 <= shift <= 30, and the quotients fit the sample.
void rescale_exact(const int* response, unsigned char* image, std::size_t size, std::uint32_t min,
                   std::uint32_t multiplier, int shift);
void rescale_exact(const int* response, std::uint16_t* image, std::size_t size, std::uint32_t min,
                   std::uint32_t multiplier, int shift);

// The same one by one, the literal loops the kernels are tested against.
inline void response_extremes_plain(const int* response, std::size_t size, int* min, int* max) {
  int lo = response[0], hi = response[0];
  for (std::size_t k = 0; k < size; ++k) {
    lo = response[k] < lo ? response[k] : lo;
    hi = response[k] > hi ? response[k] : hi;
  }
  *min = lo;
  *max = hi;
}

template <class Sample>
inline void rescale_exact_plain(const int* response, Sample* image, std::size_t size,
                                std::uint32_t min, std::uint32_t multiplier, int shift) {
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint64_t d = static_cast<std::uint32_t>(response[k]) - min;
    image[k] = static_cast<Sample>((d * multiplier) >> shift);
  }
}

}  // namespace drovel

#endif
