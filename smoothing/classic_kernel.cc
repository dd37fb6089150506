// Similarity-weighted mean of the window without its centre, or the median
// where the neighbours weigh nothing.
#include "smoothing/classic_kernel.h"

#include <cstddef>
#include <new>

#include "common/force_scalar.h"
#include "drovel.h"
#include "smoothing/window.h"

namespace drovel {
namespace {

// The mask as a window of the shared row kernel: rows trimmed of zero
// weights at either end, the centre left out, the median where the rest
// weighs at most 0, that is, nothing.
bool classic_window(WindowStorage* s, const unsigned char* mask, int r, std::ptrdiff_t stride,
                    std::int32_t centre_weight) {
  const int n = 2 * r + 1;
  s->rows.reset(new (std::nothrow) WindowRow[n]);
  if (!s->rows) return false;
  int used = 0;
  for (int b = 0; b < n; ++b) {
    const unsigned char* row = mask + static_cast<std::ptrdiff_t>(b) * n;
    int first = 0, last = n - 1;
    while (first <= last && row[first] == 0) ++first;
    while (last >= first && row[last] == 0) --last;
    if (first > last) continue;
    s->rows[used++] = {(b - r) * stride + (first - r), row + first, last - first + 1};
  }
  s->window.rows = s->rows.get();
  s->window.row_count = used;
  s->window.centre_weight = centre_weight;
  s->window.median_limit = 0;
  s->window.neighbour_count = neighbour_offsets(true, stride, 0, s->neighbours);
  s->window.neighbours = s->neighbours;
  s->window.scalar_only = scalar_forced();
  return true;
}

}  // namespace

bool classic_smooth(const unsigned char* enlarged, int width, int height, int r,
                    const unsigned char* mask, std::int32_t centre_weight, const unsigned char* lut,
                    unsigned char* out, FunctionRef<bool()> go_on) {
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) + 2 * r;
  const int n = 2 * r + 1;
  // The shared kernel takes the median where the rest weighs at most 0; that
  // is the classic rule wherever the centre weighs its full weight, so a
  // table whose centre is not 100 keeps the plain loop below.
  WindowStorage storage;
  if (lut[0] == 100 && classic_window(&storage, mask, r, stride, centre_weight)) {
    RowPlan plan;
    plan_rows(&plan, storage.window, lut);
    for (std::ptrdiff_t y = 0; y < height; ++y) {
      smooth_row(plan, enlarged + (y + r) * stride + r, width, true, out + y * width);
      if (go_on && !go_on()) return false;
    }
    return true;
  }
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
    if (go_on && !go_on()) return false;
  }
  return true;
}

bool classic_smooth(const std::uint16_t* enlarged, int width, int height, int r,
                    const unsigned char* mask, std::int32_t centre_weight, const unsigned char* lut,
                    std::uint16_t* out, FunctionRef<bool()> go_on) {
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) + 2 * r;
  WindowStorage storage;
  if (lut[0] == 100 && classic_window(&storage, mask, r, stride, centre_weight)) {
    RowPlan plan;
    plan_rows_u16(&plan, storage.window, lut);
    for (std::ptrdiff_t y = 0; y < height; ++y) {
      smooth_row(plan, enlarged + (y + r) * stride + r, width, true, out + y * width);
      if (go_on && !go_on()) return false;
    }
    return true;
  }
  // Only an all-zero table (bt 0) has a centre entry other than 100: every
  // neighbour weighs 0 and the classic rule keeps the pixel, as the 8-bit
  // loop's (0 - w c) / -w does.
  for (std::ptrdiff_t y = r; y < height + r; ++y)
    for (std::ptrdiff_t x = r; x < width + r; ++x) *out++ = enlarged[y * stride + x];
  return true;
}

}  // namespace drovel
