// The per-pixel loop over 16-bit samples: the literal sums of the 8-bit
// loop, on a table of 131071 entries, which no vector register holds; the
// vector kernel (kernel_u16.cc) where the table allows it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "smoothing/kernel_u16.h"
#include "smoothing/pixel_finish.h"
#include "smoothing/window.h"

namespace drovel {
namespace {

// The window as pairs of terms at +o and -o of equal weight, held as their
// +o terms in plan->terms16, and the weight of the centre; false when it is
// not point symmetric, memory runs out or planning is stopped.
bool build_mirror_pairs(const Window& window, RowPlan* plan, std::int64_t* g_sum) {
  int pairs = 0;
  if (count_mirror_pairs(window, plan, &pairs, g_sum) != MirrorHalves::kFound) return false;
  plan->terms16.reset(new (std::nothrow) Term16[pairs + 1]);
  if (!plan->terms16) return false;
  const MirrorHalves found = visit_mirror_halves(window, plan, pairs, [&](int i, const MirrorPair& half) {
    plan->terms16[i] = {half.offset, static_cast<std::uint16_t>(half.g)};
  });
  plan->term16_count = pairs;
  return found == MirrorHalves::kFound;
}

// The first |d| from which the table is 0, when it is at most 32767 (so
// that differences saturated to 16 bits find their entry) and the table is
// symmetric with entries of at most 100.
bool gather_reach(const unsigned char* lut, int* reach) {
  int last = -1;
  for (int d = 0; d <= 65535; ++d) {
    if (lut[d] != lut[-d] || lut[d] > 100) return false;
    if (lut[d] != 0) last = d;
  }
  if (last >= 32767) return false;
  *reach = last + 1;
  return true;
}

}  // namespace

// RowKernel::kMirror: the chunked lookup; RowKernel::kGather: the gathered
// one, with the table's reach in table.first_zero.
void plan_rows_u16(RowPlan* plan, const Window& window, const unsigned char* lut) {
  plan->window = &window;
  plan->lut = lut;
  plan->kernel = RowKernel::kScalar;
  plan->finish_in_lanes = false;
  std::int64_t g_sum = 0;
  if (window.scalar_only || !build_mirror_pairs(window, plan, &g_sum)) return;
  if (prepare_chunks_u16(lut, &plan->table) && mirror_products_fit_u16(plan->table)) {
    plan->kernel = RowKernel::kMirror;
    // A term weighs at most 100 g and adds at most 100 g (first_zero - 1) to
    // |S_d|.
    choose_lane_finish(plan, window, lut, g_sum,
                       100 * std::max(plan->table.first_zero, 1) * g_sum);
    return;
  }
  int reach = 0;
  if (gather_reach(lut, &reach)) {
    plan->table.first_zero = reach;
    plan->kernel = RowKernel::kGather;
  }
}

void smooth_row(const RowPlan& plan, const std::uint16_t* centre, int width, bool exclude_centre,
                std::uint16_t* out) {
  const Window& window = *plan.window;
  if (plan.kernel == RowKernel::kMirror && plan.finish_in_lanes) {
    const std::int32_t centre_w = plan.centre_g * plan.lut[0];
    const LaneFinish finish{&window, exclude_centre ? 0 : centre_w, exclude_centre,
                            plan.quotients_in_floats};
    window_mirror_row_u16(centre, width, plan.terms16.get(), plan.term16_count, plan.table, finish,
                          out);
    return;
  }
  if (plan.kernel != RowKernel::kScalar) {
    constexpr int kSpan = 256;
    std::int64_t weight_sums[kSpan], delta_sums[kSpan];
    // The kernel leaves out the centre, whose difference is 0.
    const std::int64_t centre_w = static_cast<std::int64_t>(plan.centre_g) * plan.lut[0];
    for (int x0 = 0; x0 < width; x0 += kSpan) {
      const int count = std::min(kSpan, width - x0);
      const std::uint16_t* start = centre + x0;
      if (plan.kernel == RowKernel::kMirror) {
        window_mirror_sums_u16(start, count, plan.terms16.get(), plan.term16_count, plan.table,
                               weight_sums, delta_sums);
      } else {
        window_gather_sums_u16(start, count, plan.terms16.get(), plan.term16_count, plan.lut,
                               plan.table.first_zero, weight_sums, delta_sums);
      }
      for (int i = 0; i < count; ++i) {
        const std::int64_t w = weight_sums[i] + centre_w;
        out[x0 + i] =
            finish_pixel(start + i, w, delta_sums[i] + w * start[i], window, exclude_centre);
      }
    }
    return;
  }
  smooth_row_plain(centre, width, window, plan.lut, exclude_centre, out);
}

}  // namespace drovel
