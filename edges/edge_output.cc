// Writing the result of edge detection into the image: the response as grey
// values, or the edge pixels drawn black.
#include <cstddef>
#include <cstring>

#include "drovel.h"
#include "edge_marks.h"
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
  // Edge pixels black, row by row; for mode 0 each row is blackened once
  // the white rings of the rows on both sides are drawn, so that
  // neighbouring edge pixels end black. A ring is cut at the image's border
  // instead of wrapping to the next row.
  auto blacken = [&](int y) {
    const unsigned char* row = marks + y * width;
    unsigned char* out = image + y * width;
    for (int x = drovel::next_edge_column(row, 0, x_size); x < x_size;
         x = drovel::next_edge_column(row, x + 1, x_size))
      out[x] = 0;
  };
  for (int y = 0; y < y_size; ++y) {
    if (drawing_mode == 0) {
      const unsigned char* row = marks + y * width;
      const int first = y > 0 ? y - 1 : 0, last = y + 1 < y_size ? y + 1 : y;
      for (int x = drovel::next_edge_column(row, 0, x_size); x < x_size;
           x = drovel::next_edge_column(row, x + 1, x_size)) {
        const int left = x > 0 ? x - 1 : 0, right = x + 1 < x_size ? x + 1 : x;
        for (int r = first; r <= last; ++r) {
          unsigned char* ring = image + r * width;
          ring[left] = 255;
          ring[x] = 255;
          ring[right] = 255;
        }
      }
      // The pixel itself went white with its ring; the blackening below
      // (of this row, once the next row's rings are drawn) restores it.
      if (y > 0) blacken(y - 1);
    } else {
      blacken(y);
    }
  }
  if (drawing_mode == 0) blacken(y_size - 1);
}
