// Writing the result of edge detection into the image: the response as grey
// values, or the edge pixels drawn black.
#include <cstddef>
#include <cstring>

#include "drovel.h"
#include "edge_output.h"

namespace drovel {

void rescale_responses(const int* response, unsigned char* image, std::size_t size) {
  if (size == 0) return;
  int max = response[0], min = response[0];
  for (std::size_t k = 0; k < size; ++k) {
    if (response[k] > max) max = response[k];
    if (response[k] < min) min = response[k];
  }
  // Nothing responds (a uniform image, or one too small for the mask).
  if (max == min) {
    std::memset(image, 0, size);
    return;
  }
  // In 64 bits, so that a large geometric threshold cannot overflow the
  // product; where 32 bits suffice the result is the same.
  const long long range = static_cast<long long>(max) - min;
  for (std::size_t k = 0; k < size; ++k)
    image[k] = static_cast<unsigned char>((static_cast<long long>(response[k]) - min) * 255 / range);
}

}  // namespace drovel

void int_to_uchar(const int* response, unsigned char* image, int size) {
  if (size > 0) drovel::rescale_responses(response, image, static_cast<std::size_t>(size));
}

void edge_draw(unsigned char* image, const unsigned char* marks, int x_size, int y_size,
               int drawing_mode) {
  if (x_size <= 0 || y_size <= 0) return;
  const std::ptrdiff_t width = x_size;
  const std::ptrdiff_t size = width * y_size;
  if (drawing_mode == 0) {
    // The white ring first, so that neighbouring edge pixels end black. A
    // ring is cut at the image's border instead of wrapping to the next row.
    for (int y = 0; y < y_size; ++y) {
      for (int x = 0; x < x_size; ++x) {
        if (marks[y * width + x] > 7) continue;
        for (int dy = -1; dy <= 1; ++dy) {
          if (y + dy < 0 || y + dy >= y_size) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dy == 0 && dx == 0) || x + dx < 0 || x + dx >= x_size) continue;
            image[(y + dy) * width + x + dx] = 255;
          }
        }
      }
    }
  }
  for (std::ptrdiff_t i = 0; i < size; ++i)
    if (marks[i] <= 7) image[i] = 0;
}
