// The per-pixel loop of every smoothing path: similarity-weighted mean over
// the window, with the centre left out and the median fallback on request.
#include <algorithm>

#include "window.h"

namespace drovel {

unsigned char median_at(const unsigned char* centre, const std::ptrdiff_t* offsets, int n) {
  unsigned char values[26];
  for (int i = 0; i < n; ++i) values[i] = centre[offsets[i]];
  std::sort(values, values + n);
  return static_cast<unsigned char>((values[n / 2 - 1] + values[n / 2]) / 2);
}

void smooth_row(const unsigned char* centre, int width, const Window& window,
                const unsigned char* lut, bool exclude_centre, unsigned char* out) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* pixel = centre + x;
    const int c = *pixel;
    const unsigned char* similarity = lut + c;  // similarity[-v] is the entry at c - v
    std::int64_t weight_sum = 0, brightness_sum = 0;
    for (int r = 0; r < window.row_count; ++r) {
      const WindowRow& row = window.rows[r];
      const unsigned char* p = pixel + row.offset;
      for (int k = 0; k < row.length; ++k) {
        const int v = p[k];
        const std::int64_t w = row.weights[k] * similarity[-v];
        weight_sum += w;
        brightness_sum += w * v;
      }
    }
    int result;
    if (!exclude_centre) {
      // An all-zero table leaves nothing to divide by; keep the pixel.
      result = weight_sum == 0 ? c : static_cast<int>(brightness_sum / weight_sum);
    } else {
      const std::int64_t rest = weight_sum - window.centre_weight;
      result = rest <= window.median_limit
                   ? median_at(pixel, window.neighbours, window.neighbour_count)
                   : static_cast<int>((brightness_sum - window.centre_weight * c) / rest);
    }
    out[x] = static_cast<unsigned char>(result);
  }
}

}  // namespace drovel
