// The per-pixel loop over 16-bit samples: the literal sums of the 8-bit
// loop, on a table of 131071 entries, which no vector register holds.
#include <algorithm>
#include <cstdint>
#include <new>

#include "smoothing/window.h"

namespace drovel {
namespace {

// As for bytes (see smoothing_kernel.cc), with quotients below 2^16: a
// divisor below 2^37 keeps the dividend below 65535 * 2^37 < 2^53, exact
// in a double, and the double quotient within 2^-37 of the exact one,
// closer than 1/divisor to any integer above it.
inline int quotient(std::int64_t dividend, std::int64_t divisor) {
  if (divisor >= (std::int64_t{1} << 37)) return static_cast<int>(dividend / divisor);
  return static_cast<int>(static_cast<double>(dividend) / static_cast<double>(divisor));
}

inline std::uint16_t finish_pixel(const std::uint16_t* pixel, std::int64_t weight_sum,
                                  std::int64_t brightness_sum, const Window& window,
                                  bool exclude_centre) {
  const int c = *pixel;
  if (!exclude_centre) {
    return static_cast<std::uint16_t>(weight_sum == 0 ? c : quotient(brightness_sum, weight_sum));
  }
  const std::int64_t rest = weight_sum - window.centre_weight;
  if (rest <= window.median_limit)
    return median_at(pixel, window.neighbours, window.neighbour_count);
  return static_cast<std::uint16_t>(quotient(brightness_sum - window.centre_weight * c, rest));
}

}  // namespace

void plan_rows_u16(RowPlan* plan, const Window& window, const unsigned char* lut) {
  plan->window = &window;
  plan->lut = lut;
  plan->kernel = RowKernel::kScalar;
  if (window.scalar_only || !prepare_chunks_u16(lut, &plan->table)) return;
  int n = 0;
  for (int r = 0; r < window.row_count; ++r) n += window.rows[r].length;
  plan->terms16.reset(new (std::nothrow) Term16[n]);
  if (!plan->terms16) return;  // the plain loop needs nothing more
  int t = 0;
  for (int r = 0; r < window.row_count; ++r) {
    const WindowRow& row = window.rows[r];
    for (int k = 0; k < row.length; ++k) {
      if (row.weights[k] != 0) plan->terms16[t++] = {row.offset + k, row.weights[k]};
    }
  }
  plan->term16_count = t;
  plan->kernel = RowKernel::kPairs;
}

void smooth_row(const RowPlan& plan, const std::uint16_t* centre, int width, bool exclude_centre,
                std::uint16_t* out) {
  const Window& window = *plan.window;
  if (plan.kernel != RowKernel::kScalar) {
    constexpr int kSpan = 256;
    std::int64_t weight_sums[kSpan], delta_sums[kSpan];
    for (int x0 = 0; x0 < width; x0 += kSpan) {
      const int count = std::min(kSpan, width - x0);
      const std::uint16_t* start = centre + x0;
      window_sums_u16(start, count, plan.terms16.get(), plan.term16_count, plan.table, weight_sums,
                      delta_sums);
      for (int i = 0; i < count; ++i) {
        out[x0 + i] =
            finish_pixel(start + i, weight_sums[i], delta_sums[i] + weight_sums[i] * start[i],
                         window, exclude_centre);
      }
    }
    return;
  }
  for (int x = 0; x < width; ++x) {
    const std::uint16_t* pixel = centre + x;
    const unsigned char* similarity = plan.lut + *pixel;  // similarity[-v]: the entry at c - v
    std::int64_t weight_sum = 0, brightness_sum = 0;
    for (int r = 0; r < window.row_count; ++r) {
      const WindowRow& row = window.rows[r];
      const std::uint16_t* p = pixel + row.offset;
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
