// The vector kernel of the candidates of localisation: the four
// non-maximum tests of a whole vector of pixels at once, without branches.
#include "edges/peak_kernel.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edges/peak_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
int peak_candidates(const int*, std::ptrdiff_t, int, bool, int, CandidateList*) {
  return 0;  // the caller's plain loop does it all
}
#else
template <bool kTwoSteps>
int candidates_impl(const int* centre, std::ptrdiff_t width, int count, int first_column,
                    CandidateList* list) {
  using D = hn::ScalableTag<std::int32_t>;
  const D d;
  const hn::Rebind<std::uint8_t, D> d8;
  const int lanes = static_cast<int>(hn::Lanes(d));
  std::ptrdiff_t steps[kSteps];
  for (int s = 0; s < kSteps; ++s) steps[s] = offset_of(kStepOfSlot[s], width);
  const auto zero = hn::Zero(d);
  // Per pixel its peaks, and a bit per candidate.
  unsigned char peaks_of[64];
  std::uint64_t found = 0;
  int done = 0;
  for (; done + lanes <= count; done += lanes) {
    const int* r = centre + done;
    const auto m = hn::LoadU(d, r);
    // Above the forward neighbours, not below the backward ones.
    auto peak = [&](std::ptrdiff_t s) {
      auto p = hn::AndNot(hn::Gt(hn::LoadU(d, r - s), m), hn::Gt(m, hn::LoadU(d, r + s)));
      if (kTwoSteps) {
        p = hn::And(
            p, hn::AndNot(hn::Gt(hn::LoadU(d, r - 2 * s), m), hn::Gt(m, hn::LoadU(d, r + 2 * s))));
      }
      return p;
    };
    auto peaks = zero;
    for (int s = 0; s < kSteps; ++s)
      peaks = hn::Or(peaks, hn::IfThenElseZero(peak(steps[s]), hn::Set(d, 1 << s)));
    const auto candidate = hn::And(hn::Gt(m, zero), hn::Gt(peaks, zero));
    hn::StoreU(hn::DemoteTo(d8, peaks), d8, peaks_of + done);
    std::uint8_t packed[8] = {};
    hn::StoreMaskBits(d, candidate, packed);
    std::uint64_t word = 0;
    for (int j = 0; j * 8 < lanes; ++j) word |= static_cast<std::uint64_t>(packed[j]) << (8 * j);
    found |= word << done;
  }
  // (Highway's Compress, tried here, copied its table of indices onto the
  // stack for every vector.)
  int n = list->count;
  for (; found != 0; found &= found - 1) {
    const int k = __builtin_ctzll(found);
    list->columns[n] = first_column + k;
    list->peaks[n] = peaks_of[k];
    list->responses[n] = centre[k];
    ++n;
  }
  list->count = n;
  return done;
}

int peak_candidates(const int* centre, std::ptrdiff_t width, int count, bool two_steps,
                    int first_column, CandidateList* list) {
  return two_steps ? candidates_impl<true>(centre, width, count, first_column, list)
                   : candidates_impl<false>(centre, width, count, first_column, list);
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(peak_candidates);

int peak_candidates(const int* centre, std::ptrdiff_t width, int count, bool two_steps,
                    int first_column, CandidateList* list) {
  return HWY_DYNAMIC_DISPATCH(peak_candidates)(centre, width, count, two_steps, first_column, list);
}

}  // namespace drovel
#endif
