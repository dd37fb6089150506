// Similarity-weighted mean of the window without its centre, or the median
// where the neighbours weigh nothing.
#include "classic_kernel.h"

#include <cstddef>

#include "drovel.h"

namespace drovel {

void classic_smooth(const unsigned char* enlarged, int width, int height, int r,
                    const unsigned char* mask, std::int32_t centre_weight, const unsigned char* lut,
                    unsigned char* out) {
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) + 2 * r;
  const int n = 2 * r + 1;
  for (std::ptrdiff_t y = r; y < height + r; ++y) {
    for (std::ptrdiff_t x = r; x < width + r; ++x) {
      const unsigned char* centre = enlarged + y * stride + x;
      const int c = *centre;
      const unsigned char* similarity = lut + c;  // similarity[-v] is the entry at c - v
      std::int32_t weight_sum = 0, brightness_sum = 0;
      const unsigned char* row = centre - r * stride - r;
      const unsigned char* weights = mask;
      for (int b = 0; b < n; ++b, row += stride, weights += n) {
        for (int a = 0; a < n; ++a) {
          const std::int32_t v = row[a];
          const std::int32_t w = weights[a] * similarity[-v];
          weight_sum += w;
          brightness_sum += w * v;
        }
      }
      const std::int32_t rest = weight_sum - centre_weight;
      const std::int32_t result = rest == 0 ? median(enlarged, static_cast<int>(y),
                                                     static_cast<int>(x), static_cast<int>(stride))
                                            : (brightness_sum - centre_weight * c) / rest;
      *out++ = static_cast<unsigned char>(result);
    }
  }
}

}  // namespace drovel
