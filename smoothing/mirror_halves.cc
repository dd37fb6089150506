// The window's terms as pairs at +o and -o of equal weight, which the
// mirror kernels of both sample types take together.
#include "smoothing/window.h"

namespace drovel {

MirrorHalves count_mirror_pairs(const Window& window, RowPlan* plan, int* pairs,
                                std::int64_t* g_sum) {
  std::int64_t terms = 0, sum = 0;
  for (int r = 0; r < window.row_count; ++r) {
    if (!planning_goes_on(plan)) return MirrorHalves::kFailed;
    const WindowRow& row = window.rows[r];
    for (int k = 0; k < row.length; ++k) {
      terms += row.weights[k] != 0;
      sum += row.weights[k];
    }
  }
  if (terms % 2 == 0) return MirrorHalves::kNotSymmetric;
  *pairs = static_cast<int>(terms / 2);
  *g_sum = sum;
  return MirrorHalves::kFound;
}

namespace {

// The nonzero terms of a window, one at a time, from either end.
class TermCursor {
 public:
  TermCursor(const Window& window, bool forward)
      : window_(window), step_(forward ? 1 : -1), r_(forward ? 0 : window.row_count - 1) {
    k_ = forward || r_ < 0 ? -1 : window.rows[r_].length;
  }
  MirrorPair next() {
    for (;;) {
      const WindowRow& row = window_.rows[r_];
      k_ += step_;
      if (k_ < 0 || k_ >= row.length) {
        r_ += step_;
        k_ = step_ > 0 ? -1 : window_.rows[r_].length;
        continue;
      }
      if (row.weights[k_] != 0) return {row.offset + k_, row.weights[k_]};
    }
  }

 private:
  const Window& window_;
  int step_, r_, k_;
};

}  // namespace

MirrorHalves visit_mirror_halves(const Window& window, RowPlan* plan, int pairs,
                                 FunctionRef<void(int, const MirrorPair&)> visit) {
  // The rows run from the most negative offset to the most positive, so the
  // i-th term from the front mirrors the i-th from the back.
  TermCursor minus(window, true), plus(window, false);
  for (int i = 0; i < pairs; ++i) {
    if (i % kTermsPerPlanningPoll == 0 && !planning_goes_on(plan)) return MirrorHalves::kFailed;
    const MirrorPair m = minus.next(), p = plus.next();
    if (p.offset != -m.offset || p.g != m.g || p.offset <= 0) return MirrorHalves::kNotSymmetric;
    visit(i, p);
  }
  const MirrorPair centre = minus.next();
  if (centre.offset != 0) return MirrorHalves::kNotSymmetric;
  plan->centre_g = centre.g;
  return MirrorHalves::kFound;
}

}  // namespace drovel
