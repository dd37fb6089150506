// Writing the result of edge detection into the image: the response as grey
// values, or the edge pixels drawn black.
#include "edges/edge_output.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/force_scalar.h"
#include "drovel.h"
#include "edges/draw_kernel.h"
#include "edges/edge_marks.h"
#include "edges/pixel_bits.h"
#include "edges/rescale_kernel.h"

namespace drovel {

ResponseRange response_range(const int* response, std::size_t size) {
  ResponseRange range;
  if (scalar_forced())
    response_extremes_plain(response, size, &range.min, &range.max);
  else
    response_extremes(response, size, &range.min, &range.max);
  return range;
}

// With range < 2^b and shift = max(2b, 16) (at least 16 for the kernel's
// halves), multiplier = ceil(top * 2^shift / range)
// exceeds top * 2^shift / range by e / range, 0 <= e < range, so that
// d * multiplier / 2^shift = d * top / range + d * e / (range * 2^shift).
// Write d * top = q * range + r with 0 <= r < range: the quotient is q as
// long as r + d * e / 2^shift < range, which holds since r <= range - 1
// and d * e < range * range <= 2^shift. The multiplier stays below
// top * 2^(b + 1) + 1 (or top * 2^16 where 2b < 16), under 2^32 for
// b <= 15.
ExactQuotient exact_quotient(std::uint32_t top, std::uint32_t range) {
  int bits = 0;
  while ((range >> bits) != 0) ++bits;
  const int shift = 2 * bits > 16 ? 2 * bits : 16;
  const std::uint64_t scaled = static_cast<std::uint64_t>(top) << shift;
  return {static_cast<std::uint32_t>((scaled + range - 1) / range), shift};
}

template <class Sample>
void rescale_stretch(const int* response, Sample* image, std::size_t size, ResponseRange range) {
  // Nothing responds (a uniform image, or one too small for the mask).
  if (range.max == range.min) {
    std::memset(image, 0, size * sizeof(Sample));
    return;
  }
  const long long span = static_cast<long long>(range.max) - range.min;
  const long long top = std::numeric_limits<Sample>::max();
  if (span <= kExactRescaleRange) {
    const ExactQuotient q =
        exact_quotient(static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(span));
    // In unsigned 32 bits the difference is exact however far min lies
    // below 0.
    const std::uint32_t min = static_cast<std::uint32_t>(range.min);
    if (scalar_forced())
      rescale_exact_plain(response, image, size, min, q.multiplier, q.shift);
    else
      rescale_exact(response, image, size, min, q.multiplier, q.shift);
    return;
  }
  // In 64 bits, so that a large geometric threshold cannot overflow the
  // product; where 32 bits suffice the result is the same.
  for (std::size_t k = 0; k < size; ++k)
    image[k] = static_cast<Sample>((static_cast<long long>(response[k]) - range.min) * top / span);
}

template <class Sample>
void rescale_responses(const int* response, Sample* image, std::size_t size) {
  if (size == 0) return;
  rescale_stretch(response, image, size, response_range(response, size));
}

template void rescale_stretch(const int*, unsigned char*, std::size_t, ResponseRange);
template void rescale_stretch(const int*, std::uint16_t*, std::size_t, ResponseRange);
template void rescale_responses(const int*, unsigned char*, std::size_t);
template void rescale_responses(const int*, std::uint16_t*, std::size_t);

}  // namespace drovel

void int_to_uchar(const int* response, unsigned char* image, int size) {
  if (size > 0) drovel::rescale_responses(response, image, static_cast<std::size_t>(size));
}

namespace drovel {

namespace {

// Words of a row drawn per call of the kernel, their bits on the stack.
constexpr std::ptrdiff_t kDrawWords = 64;

// Row y from the edge bits, a word of 64 pixels at a time: the edge pixels
// black and, with `rings`, the other pixels beside an edge pixel of rows
// y - 1 to y + 1 white, cut at the image's border. Writes row y only.
template <class Sample>
void draw_row_from_bits(Sample* out, const PixelBits& edges, int y, int x_size, int y_size,
                        bool rings, bool plain) {
  const std::uint64_t* row = edges.row(y);
  // Outside the image (or without rings) the row itself stands in for the
  // rows beside it: or-ing its bits again changes nothing, and the loop
  // below needs no branch.
  const std::uint64_t* above = rings && y > 0 ? edges.row(y - 1) : row;
  const std::uint64_t* below = rings && y + 1 < y_size ? edges.row(y + 1) : row;
  const std::ptrdiff_t words = edges.words;
  // The bits end with the row's last pixel, the rings are cut there.
  const std::uint64_t last = x_size % 64 != 0 ? (1ull << (x_size % 64)) - 1 : ~0ull;
  // The edge pixels of the three rows, one bit per column of pixels: of
  // the words start - 1 to start + n, 0 beyond the row's ends.
  std::uint64_t column[kDrawWords + 2], white[kDrawWords];
  for (std::ptrdiff_t start = 0; start < words; start += kDrawWords) {
    const std::ptrdiff_t n = words - start < kDrawWords ? words - start : kDrawWords;
    const bool row_end = start + n == words;
    const std::ptrdiff_t from = start > 0 ? start - 1 : start, to = row_end ? words : start + n + 1;
    column[0] = column[n + 1] = 0;
    std::uint64_t any = 0;
    for (std::ptrdiff_t w = from; w < to; ++w) {
      const std::uint64_t bits = above[w] | row[w] | below[w];
      column[w - start + 1] = bits;
      any |= bits;
    }
    // Rows with no edge pixel in or beside them end here.
    if (any == 0) continue;
    const std::uint64_t* black = row + start;
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      // Beside an edge pixel: its column or one on either side has one,
      // the outer bits carried in from the words beside.
      const std::uint64_t c = column[k + 1];
      white[k] =
          rings ? (c | c << 1 | column[k] >> 63 | c >> 1 | column[k + 2] << 63) & ~black[k] : 0;
    }
    if (row_end) white[n - 1] &= last;
    const std::ptrdiff_t first = start * 64;
    const int count = static_cast<int>(row_end ? x_size - first : n * 64);
    if (plain)
      draw_words_plain(out + first, black, white, count);
    else
      draw_words(out + first, black, white, count);
  }
}

}  // namespace

template <class Sample>
void draw_edge_rows(Sample* image, const unsigned char* marks, int x_size, int y_size,
                    int drawing_mode, int first_row, int end_row, const PixelBits* edges) {
  constexpr Sample kWhite = std::numeric_limits<Sample>::max();
  const std::ptrdiff_t width = x_size;
  if (edges != nullptr) {
    const bool plain = scalar_forced();
    for (int y = first_row; y < end_row; ++y)
      draw_row_from_bits(image + y * width, *edges, y, x_size, y_size, drawing_mode == 0, plain);
    return;
  }
  // Without bits, pixel by pixel: the next edge pixel of row y from
  // column x on, or x_size.
  auto next = [&](int y, int x) { return next_edge_column(marks + y * width, x, x_size); };
  auto blacken = [&](int y) {
    Sample* out = image + y * width;
    for (int x = next(y, 0); x < x_size; x = next(y, x + 1)) out[x] = 0;
  };
  if (drawing_mode != 0) {
    for (int y = first_row; y < end_row; ++y) blacken(y);
    return;
  }
  // The rings of the edge pixels of each row, and of the rows just outside
  // the band, cut at the band (and so at the image's border); a row is
  // blackened once the rings of the rows on both sides are drawn.
  const int from = first_row > 0 ? first_row - 1 : 0;
  const int to = end_row < y_size ? end_row + 1 : y_size;
  for (int y = from; y < to; ++y) {
    const int top = y - 1 > first_row ? y - 1 : first_row;
    const int bottom = y + 1 < end_row - 1 ? y + 1 : end_row - 1;
    for (int x = next(y, 0); x < x_size; x = next(y, x + 1)) {
      const int left = x > 0 ? x - 1 : 0, right = x + 1 < x_size ? x + 1 : x;
      for (int r = top; r <= bottom; ++r) {
        Sample* ring = image + r * width;
        ring[left] = kWhite;
        ring[x] = kWhite;  // blackened below when it is an edge pixel
        ring[right] = kWhite;
      }
    }
    if (y - 1 >= first_row && y - 1 < end_row) blacken(y - 1);
  }
  if (end_row == y_size && first_row < end_row) blacken(y_size - 1);
}

template void draw_edge_rows(unsigned char*, const unsigned char*, int, int, int, int, int,
                             const PixelBits*);
template void draw_edge_rows(std::uint16_t*, const unsigned char*, int, int, int, int, int,
                             const PixelBits*);

}  // namespace drovel

void edge_draw(unsigned char* image, const unsigned char* marks, int x_size, int y_size,
               int drawing_mode) {
  if (x_size <= 0 || y_size <= 0) return;
  // Each pixel ends black when it is an edge pixel, else white when one of
  // its neighbours is (mode 0), else as it was: so rows can be drawn on
  // their own.
  drovel::draw_edge_rows(image, marks, x_size, y_size, drawing_mode, 0, y_size);
}
