// Response maps: the shortfall of each pixel's similarity area below the
// geometric threshold. Pixels within the mask's radius of a border are not
// visited and keep 0.
#include <algorithm>
#include <cstddef>

#include "drovel.h"
#include "similarity_area.h"

void drovel_principle(const unsigned char* image, int* response, const unsigned char* lut,
                      int max_no, int x_size, int y_size) {
  if (x_size <= 0 || y_size <= 0) return;
  const std::ptrdiff_t width = x_size;
  std::fill(response, response + width * y_size, 0);
  for (int y = 3; y < y_size - 3; ++y)
    drovel::disc_response_row(image + y * width + 3, width, x_size - 6, lut, max_no,
                              response + y * width + 3);
}

void drovel_principle_small(const unsigned char* image, int* response, const unsigned char* lut,
                            int /*max_no*/, int x_size, int y_size) {
  if (x_size <= 0 || y_size <= 0) return;
  const std::ptrdiff_t width = x_size;
  std::fill(response, response + width * y_size, 0);
  for (int y = 1; y < y_size - 1; ++y)
    drovel::small_response_row(image + y * width + 1, width, x_size - 2, lut,
                               response + y * width + 1);
}
