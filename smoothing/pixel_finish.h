// Finishing one pixel from its sums, for the plain loops and for the
// pixels the vector kernels leave over, and the plain loop itself, bytes
// and 16-bit samples alike.
#ifndef DROVEL_SMOOTHING_PIXEL_FINISH_H
#define DROVEL_SMOOTHING_PIXEL_FINISH_H

#include <cstdint>
#include <limits>

#include "smoothing/window.h"

namespace drovel {

// dividend / divisor, truncated, for 0 <= dividend <= (largest Sample) *
// divisor. For a divisor below 2^(53 - bits) (2^45 for bytes, 2^37 for 16
// bits) the dividend stays below 2^53, exact in a double, and the correctly
// rounded double quotient lies within 2^-(53 - bits) of the exact one,
// closer than the distance 1/divisor from any integer above it, so
// truncating it gives exactly the integer quotient, at a fraction of the
// cost of a 64-bit division. Larger sums, which only windows of billions of
// terms reach, divide as integers.
template <class Sample>
int pixel_quotient(std::int64_t dividend, std::int64_t divisor) {
  constexpr int kBits = std::numeric_limits<Sample>::digits;
  if (divisor >= (std::int64_t{1} << (53 - kBits))) return static_cast<int>(dividend / divisor);
  return static_cast<int>(static_cast<double>(dividend) / static_cast<double>(divisor));
}

// The pixel from the sums of its window, its own term included.
template <class Sample>
Sample finish_pixel(const Sample* pixel, std::int64_t weight_sum, std::int64_t brightness_sum,
                    const Window& window, bool exclude_centre) {
  const int c = *pixel;
  if (!exclude_centre) {
    // An all-zero table leaves nothing to divide by; keep the pixel.
    return static_cast<Sample>(weight_sum == 0 ? c
                                               : pixel_quotient<Sample>(brightness_sum, weight_sum));
  }
  const std::int64_t rest = weight_sum - window.centre_weight;
  if (rest <= window.median_limit) return median_at(pixel, window.neighbours, window.neighbour_count);
  return static_cast<Sample>(pixel_quotient<Sample>(brightness_sum - window.centre_weight * c, rest));
}

// The pixel from the mirror kernels' sums: the weights and the weighted
// differences from the centre of the terms other than the centre's.
template <class Sample>
Sample finish_mirror_pixel(const Sample* pixel, std::int64_t w_sum, std::int64_t d_sum,
                           const LaneFinish& finish) {
  const std::int64_t e = w_sum + finish.added_weight;
  if (finish.exclude_centre && e <= finish.window->median_limit)
    return median_at(pixel, finish.window->neighbours, finish.window->neighbour_count);
  // c e + S_d is never negative: its truncated quotient is c + floor(S_d / e).
  std::int64_t q = d_sum / e;
  if (d_sum % e != 0 && d_sum < 0) --q;
  return static_cast<Sample>(*pixel + q);
}

// The plain loop over a row: every term of the window, summed as 64-bit
// integers, then finished.
template <class Sample>
void smooth_row_plain(const Sample* centre, int width, const Window& window,
                      const unsigned char* lut, bool exclude_centre, Sample* out) {
  for (int x = 0; x < width; ++x) {
    const Sample* pixel = centre + x;
    const unsigned char* similarity = lut + *pixel;  // similarity[-v]: the entry at c - v
    std::int64_t weight_sum = 0, brightness_sum = 0;
    for (int r = 0; r < window.row_count; ++r) {
      const WindowRow& row = window.rows[r];
      const Sample* p = pixel + row.offset;
      for (int k = 0; k < row.length; ++k) {
        const int v = p[k];
        const std::int64_t w = row.weights[k] * similarity[-v];
        weight_sum += w;
        brightness_sum += w * v;
      }
    }
    out[x] = finish_pixel(pixel, weight_sum, brightness_sum, window, exclude_centre);
  }
}

}  // namespace drovel

#endif
