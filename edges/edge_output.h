// The rescaling behind int_to_uchar, for any number of pixels.
#ifndef DROVEL_EDGES_EDGE_OUTPUT_H
#define DROVEL_EDGES_EDGE_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "edges/pixel_bits.h"

namespace drovel {

// image[k] = (response[k] - min) * 255 / (max - min), truncated; all 0 when
// every response is the same.
// Sample: unsigned char (0..255) or std::uint16_t (0..65535).
template <class Sample>
void rescale_responses(const int* response, Sample* image, std::size_t size);

// The smallest and largest of some responses, so that stretches of the map
// can be measured apart and their ranges merged.
struct ResponseRange {
  int min, max;
};
// Of response[0 .. size - 1]; size must be positive.
ResponseRange response_range(const int* response, std::size_t size);
inline ResponseRange merge_ranges(ResponseRange a, ResponseRange b) {
  return {a.min < b.min ? a.min : b.min, a.max > b.max ? a.max : b.max};
}

// Ranges (max - min) up to this many are rescaled by a multiply and a shift
// instead of a division; above it the multiplier would need more than 32
// bits for 16-bit samples. Every range and value up to it is checked
// against the division in the tests; a response only goes above it with a
// geometric threshold above 32,867.
constexpr long long kExactRescaleRange = 32767;

// floor(d * top / range) as (d * multiplier) >> shift, for every d in
// 0 .. range, where 1 <= range <= kExactRescaleRange and top < 2^16.
struct ExactQuotient {
  std::uint32_t multiplier;
  int shift;
};
ExactQuotient exact_quotient(std::uint32_t top, std::uint32_t range);

// rescale_responses on the stretch response[0 .. size - 1] of a map whose
// extremes are `range`, so that the stretches of a map can be rescaled
// apart.
template <class Sample>
void rescale_stretch(const int* response, Sample* image, std::size_t size, ResponseRange range);

// Rows first_row .. end_row - 1 of edge_draw's result; they depend only on
// the marks, so bands of rows can be drawn apart.
// Edge pixels black, their rings the type's white. With `edges`, the bits
// of the edge pixels (none past a row's last pixel), the marks are not
// read and each row is drawn a word of 64 pixels at a time.
template <class Sample>
void draw_edge_rows(Sample* image, const unsigned char* marks, int x_size, int y_size,
                    int drawing_mode, int first_row, int end_row, const PixelBits* edges = nullptr);

}  // namespace drovel

#endif
