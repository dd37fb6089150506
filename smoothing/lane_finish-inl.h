// The quotient with which the mirror kernels (8 and 16 bits) finish pixels
// in vector lanes, included once per instruction set.
#if defined(DROVEL_SMOOTHING_LANE_FINISH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef DROVEL_SMOOTHING_LANE_FINISH_INL_H_
#undef DROVEL_SMOOTHING_LANE_FINISH_INL_H_
#else
#define DROVEL_SMOOTHING_LANE_FINISH_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// c + floor(S_d / E) per lane, for E > 0. S_d and E lie below 2^31 in
// magnitude and are exact in doubles. The quotient q lies in (-256, 256):
// it is a weighted mean of the differences d = v - c whose table entry is
// not 0, and both kernels' tables are 0 from |d| = 255 on. There doubles
// are at most 2^-45 apart: the rounded quotient lies within 2^-46 of q, and
// adding 256 (sum below 512, doubles 2^-44 apart) moves it at most 2^-45
// further. A q that is not whole lies at least 1/E > 2^-31 from the next
// whole number, so neither rounding carries it across one, and truncating
// q + 256 > 0 gives floor(q) + 256 exactly. Adding c (at most 65535) back
// in 32-bit lanes is exact.
//
// In floats, for windows whose E stays below 2^17 and |S_d| below 2^24
// (flat blocks and thresholds up to about 1.4): both are exact, floats in
// (-256, 256) are at most 2^-16 apart, so the rounded quotient lies within
// 2^-17 < 1/E of q, does not cross a whole number either, and its floor
// is floor(q).
template <bool kFloats>
HWY_INLINE hn::Vec<hn::ScalableTag<std::int32_t> > finish_lanes(
    hn::Vec<hn::ScalableTag<std::int32_t> > e, hn::Vec<hn::ScalableTag<std::int32_t> > delta_sum,
    hn::Vec<hn::ScalableTag<std::int32_t> > c) {
  using DI32 = hn::ScalableTag<std::int32_t>;
  const DI32 d32;
  // A lane of no weight at all has its median taken; keep it from dividing
  // by 0.
  e = hn::Max(e, hn::Set(d32, 1));
  if constexpr (kFloats) {
    const hn::Repartition<float, DI32> df;
    const auto q = hn::Div(hn::ConvertTo(df, delta_sum), hn::ConvertTo(df, e));
    return hn::Add(hn::ConvertTo(d32, hn::Floor(q)), c);
  } else {
    const hn::Half<DI32> dh;
    const hn::Rebind<double, decltype(dh)> df;
    auto floor_plus_256 = [&](hn::Vec<decltype(dh)> n, hn::Vec<decltype(dh)> m) {
      const auto q = hn::Div(hn::PromoteTo(df, n), hn::PromoteTo(df, m));
      return hn::DemoteTo(dh, hn::Add(q, hn::Set(df, 256.0)));
    };
    const auto lower = floor_plus_256(hn::LowerHalf(dh, delta_sum), hn::LowerHalf(dh, e));
    const auto upper = floor_plus_256(hn::UpperHalf(dh, delta_sum), hn::UpperHalf(dh, e));
    return hn::Add(hn::Combine(d32, upper, lower), hn::Sub(c, hn::Set(d32, 256)));
  }
}
#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#endif
