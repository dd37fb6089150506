// The rescale's kernels a vector of responses at a time. The product of a
// difference d < 2^15 and the 32-bit multiplier is taken in two halves of
// 32-bit lanes, d * (multiplier >> 16) and d * (multiplier & 0xFFFF), both
// below 2^31: floor(d * multiplier / 2^shift) is
// (d * high + ((d * low) >> 16)) >> (shift - 16), without 64-bit lanes.
#include "edges/rescale_kernel.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edges/rescale_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void response_extremes_impl(const int* response, std::size_t size, int* min, int* max) {
  const hn::ScalableTag<std::int32_t> d;
  const std::size_t lanes = hn::Lanes(d);
  if (size < 2 * lanes) {
    response_extremes_plain(response, size, min, max);
    return;
  }
  // Two vectors of each at a time, so that the comparisons do not chain.
  auto lo0 = hn::LoadU(d, response), hi0 = lo0;
  auto lo1 = hn::LoadU(d, response + lanes), hi1 = lo1;
  std::size_t k = 2 * lanes;
  for (; k + 2 * lanes <= size; k += 2 * lanes) {
    const auto a = hn::LoadU(d, response + k), b = hn::LoadU(d, response + k + lanes);
    lo0 = hn::Min(lo0, a);
    hi0 = hn::Max(hi0, a);
    lo1 = hn::Min(lo1, b);
    hi1 = hn::Max(hi1, b);
  }
  // The last vectors end at the last response, overlapping the ones before.
  for (; k < size; k += lanes) {
    const auto a = hn::LoadU(d, response + (k + lanes <= size ? k : size - lanes));
    lo0 = hn::Min(lo0, a);
    hi0 = hn::Max(hi0, a);
  }
  *min = hn::GetLane(hn::MinOfLanes(d, hn::Min(lo0, lo1)));
  *max = hn::GetLane(hn::MaxOfLanes(d, hn::Max(hi0, hi1)));
}

// The quotients of a vector of 32-bit lanes.
template <class D>
HWY_INLINE hn::Vec<D> quotients(D d, const int* response, hn::Vec<D> min, hn::Vec<D> high,
                                hn::Vec<D> low, int shift) {
  const hn::Rebind<std::int32_t, D> di;
  const auto diff = hn::Sub(hn::BitCast(d, hn::LoadU(di, response)), min);
  const auto sum = hn::Add(hn::Mul(diff, high), hn::ShiftRight<16>(hn::Mul(diff, low)));
  return hn::ShiftRightSame(sum, shift - 16);
}

template <class Sample>
void rescale_exact_impl(const int* response, Sample* image, std::size_t size, std::uint32_t min,
                        std::uint32_t multiplier, int shift) {
  // A vector of samples from as many 32-bit lanes.
  const hn::ScalableTag<std::uint32_t> d32;
  const hn::Rebind<std::int32_t, decltype(d32)> di;
  const hn::Rebind<Sample, decltype(d32)> ds;
  const std::size_t lanes = hn::Lanes(d32);
  const auto low_min = hn::Set(d32, min);
  const auto high = hn::Set(d32, multiplier >> 16), low = hn::Set(d32, multiplier & 0xFFFFu);
  std::size_t k = 0;
  for (; k + lanes <= size; k += lanes)
    hn::StoreU(
        hn::DemoteTo(ds, hn::BitCast(di, quotients(d32, response + k, low_min, high, low, shift))),
        ds, image + k);
  rescale_exact_plain(response + k, image + k, size - k, min, multiplier, shift);
}

void rescale_exact_u8(const int* response, unsigned char* image, std::size_t size,
                      std::uint32_t min, std::uint32_t multiplier, int shift) {
  rescale_exact_impl(response, image, size, min, multiplier, shift);
}
void rescale_exact_u16(const int* response, std::uint16_t* image, std::size_t size,
                       std::uint32_t min, std::uint32_t multiplier, int shift) {
  rescale_exact_impl(response, image, size, min, multiplier, shift);
}

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(response_extremes_impl);
HWY_EXPORT(rescale_exact_u8);
HWY_EXPORT(rescale_exact_u16);

void response_extremes(const int* response, std::size_t size, int* min, int* max) {
  HWY_DYNAMIC_DISPATCH(response_extremes_impl)(response, size, min, max);
}

void rescale_exact(const int* response, unsigned char* image, std::size_t size, std::uint32_t min,
                   std::uint32_t multiplier, int shift) {
  HWY_DYNAMIC_DISPATCH(rescale_exact_u8)(response, image, size, min, multiplier, shift);
}

void rescale_exact(const int* response, std::uint16_t* image, std::size_t size, std::uint32_t min,
                   std::uint32_t multiplier, int shift) {
  HWY_DYNAMIC_DISPATCH(rescale_exact_u16)(response, image, size, min, multiplier, shift);
}

}  // namespace drovel
#endif
