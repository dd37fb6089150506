// The vector kernel of the marking: the decisions of edge_direction.h for
// a vector of candidates at once, in 32-bit lanes and without branches,
// with the rare candidates where roundings could matter flagged for the
// plain decision.
#include "edges/marking_kernel.h"

#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edges/marking_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR || HWY_HAVE_SCALABLE
int marks_from_moments(const std::int16_t (*)[kMomentLanes], const int*, const unsigned char*, int,
                       int, int, unsigned char*) {
  return 0;  // the caller's plain decision does it all
}
#else
// The first four 32-bit lanes of sums[0] in the first block of the
// vector, those of sums[4] in the second, and so on: after a transpose of
// four such vectors, each lane holds the same moments of one candidate.
template <class D>
HWY_INLINE hn::Vec<D> blocks_of(D d, const std::int16_t (*sums)[kMomentLanes]) {
  if constexpr (hn::MaxLanes(D()) == 4) {
    return hn::BitCast(d, hn::LoadU(hn::Repartition<std::int16_t, D>(), sums[0]));
  } else {
    const hn::Half<D> dh;
    return hn::Combine(d, blocks_of(dh, sums + hn::MaxLanes(dh)), blocks_of(dh, sums));
  }
}

int marks_from_moments(const std::int16_t (*sums)[kMomentLanes], const int* areas,
                       const unsigned char* peaks, int count, int first_moment_area, int factor10,
                       unsigned char* marks) {
  using D = hn::ScalableTag<std::int32_t>;
  const D d;
  const hn::RebindToUnsigned<D> du;
  const hn::Repartition<std::int64_t, D> d64;
  const hn::Rebind<std::uint8_t, D> d8;
  constexpr int kLanes = static_cast<int>(hn::MaxLanes(D()));
  static_assert(kLanes % 4 == 0, "whole blocks of four candidates");
  const auto zero = hn::Zero(d), one = hn::Set(d, 1), two = hn::Set(d, 2), three = hn::Set(d, 3);
  // Moments of 16 bits each, two to a lane: the low one and the high one.
  auto low = [](hn::Vec<D> v) { return hn::ShiftRight<16>(hn::ShiftLeft<16>(v)); };
  auto high = [](hn::Vec<D> v) { return hn::ShiftRight<16>(v); };
  // Interleaved by 64 bits.
  auto lower64 = [&](hn::Vec<D> a, hn::Vec<D> b) {
    return hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, a), hn::BitCast(d64, b)));
  };
  auto upper64 = [&](hn::Vec<D> a, hn::Vec<D> b) {
    return hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, a), hn::BitCast(d64, b)));
  };
  // Where |y| / |x| is beyond a half and beyond two, as a slot: 2 beyond
  // two, `diagonal` between, 0 below.
  auto slot_by_ratio = [&](hn::Vec<D> y, hn::Vec<D> x, hn::Vec<D> diagonal) {
    return hn::IfThenElse(hn::Gt(y, hn::Add(x, x)), two,
                          hn::IfThenElseZero(hn::Gt(hn::Add(y, y), x), diagonal));
  };
  int done = 0;
  for (; done + kLanes <= count; done += kLanes) {
    const std::int16_t(*s)[kMomentLanes] = sums + done;
    const auto a = blocks_of(d, s), b = blocks_of(d, s + 1), c = blocks_of(d, s + 2),
               e = blocks_of(d, s + 3);
    const auto ab = hn::InterleaveLower(d, a, b), ce = hn::InterleaveLower(d, c, e);
    const auto first_pair = lower64(ab, ce);   // x and y
    const auto second_pair = upper64(ab, ce);  // xx and yy
    const auto cross = lower64(hn::InterleaveUpper(d, a, b), hn::InterleaveUpper(d, c, e));
    static_assert(
        kMomentX == 0 && kMomentY == 1 && kMomentXX == 2 && kMomentYY == 3 && kMomentXY == 4,
        "the moments in the lanes the transpose expects");
    const auto mx = low(first_pair), my = high(first_pair);
    const auto mxx = low(second_pair), myy = high(second_pair);
    const auto mxy = low(cross);
    const auto n = hn::LoadU(d, areas + done);
    const auto peak_bits = hn::PromoteTo(d, hn::LoadU(d8, peaks + done));

    // factor10^2 n^2 against 100 (x^2 + y^2), as first_moments_decide. With
    // n at most 4096 the left side stays below 2^31; a sum of squares above
    // 2^31 / 100 puts the right side beyond it, else it fits too.
    const auto area_in_range = hn::And(hn::Gt(n, hn::Set(d, -1)), hn::Lt(n, hn::Set(d, 4097)));
    const auto lhs = hn::Mul(hn::Mul(n, n), hn::Set(d, factor10 * factor10));
    const auto squares =
        hn::Add(hn::BitCast(du, hn::Mul(mx, mx)), hn::BitCast(du, hn::Mul(my, my)));
    const auto far_beyond = hn::RebindMask(
        d, hn::Gt(squares, hn::Set(du, static_cast<std::uint32_t>(INT32_MAX / 100))));
    const auto rhs = hn::Mul(hn::BitCast(d, squares), hn::Set(d, 100));
    const auto gap = hn::Sub(lhs, rhs);
    const auto tolerance =
        hn::BitCast(d, hn::ShiftRight<20>(hn::Add(hn::BitCast(du, lhs), hn::BitCast(du, rhs))));
    const auto decided = hn::Or(far_beyond, hn::Gt(hn::Abs(gap), tolerance));
    const auto beyond = hn::Or(far_beyond, hn::Lt(gap, zero));
    const auto large_area = hn::Gt(n, hn::Set(d, first_moment_area));
    const auto first = hn::And(large_area, beyond);

    const auto x = hn::Abs(mx), y = hn::Abs(my);
    const auto rounding_first =
        hn::Or(hn::Eq(mx, zero), hn::Or(hn::Eq(hn::Add(y, y), x), hn::Eq(y, hn::Add(x, x))));
    const auto opposite_signs = hn::AndNot(hn::Eq(my, zero), hn::Lt(hn::Xor(mx, my), zero));
    const auto slot_first = slot_by_ratio(y, x, hn::IfThenElse(opposite_signs, three, one));

    const auto rounding_second =
        hn::Or(hn::Or(hn::Lt(myy, one), hn::Lt(mxx, zero)),
               hn::Or(hn::Eq(hn::Add(mxx, mxx), myy), hn::Eq(mxx, hn::Add(myy, myy))));
    const auto slot_second = slot_by_ratio(mxx, myy, hn::IfThenElse(hn::Gt(mxy, zero), three, one));

    const auto slot = hn::IfThenElse(first, slot_first, slot_second);
    const auto peak = hn::Ne(hn::And(hn::Shr(peak_bits, slot), one), zero);
    const auto mark = hn::IfThenElseZero(peak, hn::IfThenElse(first, one, two));
    const auto rounding =
        hn::Or(hn::And(first, rounding_first), hn::AndNot(first, rounding_second));
    const auto by_hand =
        hn::Or(hn::Not(area_in_range), hn::Or(hn::AndNot(decided, large_area), rounding));
    const auto result = hn::IfThenElse(by_hand, hn::Set(d, kDecideByHand), mark);
    hn::StoreU(hn::DemoteTo(d8, result), d8, marks + done);
  }
  return done;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(marks_from_moments);

int marks_from_moments(const std::int16_t (*sums)[kMomentLanes], const int* areas,
                       const unsigned char* peaks, int count, int first_moment_area, int factor10,
                       unsigned char* marks) {
  return HWY_DYNAMIC_DISPATCH(marks_from_moments)(sums, areas, peaks, count, first_moment_area,
                                                  factor10, marks);
}

}  // namespace drovel
#endif
