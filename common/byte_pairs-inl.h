// Byte-pair helpers of the 16-bit smoothing kernel and the edge moments,
// included once per instruction set: multiply-adds of adjacent byte lanes,
// and two vectors of 16-bit lanes saturated to bytes and interleaved. SSE4,
// AVX2 and AVX-512 have single instructions for both; every other target,
// SSSE3 included (so that the tests run it on x86 too), takes the portable
// form.
#if defined(DROVEL_COMMON_BYTE_PAIRS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef DROVEL_COMMON_BYTE_PAIRS_INL_H_
#undef DROVEL_COMMON_BYTE_PAIRS_INL_H_
#else
#define DROVEL_COMMON_BYTE_PAIRS_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL || HWY_TARGET == HWY_AVX2 || \
    HWY_TARGET == HWY_SSE4
#define DROVEL_BYTE_PAIR_INSTRUCTIONS 1
#else
#define DROVEL_BYTE_PAIR_INSTRUCTIONS 0
#endif

// a[2i] b[2i] + a[2i+1] b[2i+1] per 16-bit lane, a unsigned and b signed
// bytes; callers keep the sums within 16 bits.
template <class D8>
HWY_INLINE hn::Vec<hn::Repartition<std::int16_t, D8> > pair_products(
    D8 d8, hn::Vec<D8> a, hn::Vec<hn::Repartition<std::int8_t, D8> > b) {
  const hn::Repartition<std::int16_t, D8> di16;
  (void)d8;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  return hn::Vec<decltype(di16)>{_mm512_maddubs_epi16(a.raw, b.raw)};
#elif HWY_TARGET == HWY_AVX2
  return hn::Vec<decltype(di16)>{_mm256_maddubs_epi16(a.raw, b.raw)};
#elif DROVEL_BYTE_PAIR_INSTRUCTIONS
  return hn::Vec<decltype(di16)>{_mm_maddubs_epi16(a.raw, b.raw)};
#else
  const hn::Repartition<std::uint16_t, D8> du16;
  const auto a16 = hn::BitCast(du16, a);
  const auto b16 = hn::BitCast(di16, b);
  const auto a_even = hn::BitCast(di16, hn::And(a16, hn::Set(du16, 0xFF)));
  const auto a_odd = hn::BitCast(di16, hn::ShiftRight<8>(a16));
  const auto b_even = hn::ShiftRight<8>(hn::ShiftLeft<8>(b16));
  const auto b_odd = hn::ShiftRight<8>(b16);
  return hn::Add(hn::Mul(a_even, b_even), hn::Mul(a_odd, b_odd));
#endif
}

// The signed 16-bit lanes of a and b saturated to -128 .. 127 and
// interleaved: byte 2i is lane i of a, byte 2i + 1 lane i of b.
template <class DI16>
HWY_INLINE hn::Vec<hn::Repartition<std::int8_t, DI16> > interleaved_bytes(DI16 di16,
                                                                          hn::Vec<DI16> a,
                                                                          hn::Vec<DI16> b) {
  const hn::Repartition<std::int8_t, DI16> di8;
#if DROVEL_BYTE_PAIR_INSTRUCTIONS
  // The pack puts a's lanes of each 16-byte block before b's; the shuffle
  // interleaves them within the block.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  const hn::Vec<decltype(di8)> packed{_mm512_packs_epi16(a.raw, b.raw)};
#elif HWY_TARGET == HWY_AVX2
  const hn::Vec<decltype(di8)> packed{_mm256_packs_epi16(a.raw, b.raw)};
#else
  const hn::Vec<decltype(di8)> packed{_mm_packs_epi16(a.raw, b.raw)};
#endif
  alignas(16) static constexpr std::int8_t kOrder[16] = {0, 8,  1, 9,  2, 10, 3, 11,
                                                         4, 12, 5, 13, 6, 14, 7, 15};
  (void)di16;
  return hn::TableLookupBytes(packed, hn::LoadDup128(di8, kOrder));
#else
  const auto lo = hn::Set(di16, -128), hi = hn::Set(di16, 127);
  const auto a8 = hn::And(hn::Min(hn::Max(a, lo), hi), hn::Set(di16, 0xFF));
  const auto b8 = hn::ShiftLeft<8>(hn::Min(hn::Max(b, lo), hi));
  return hn::BitCast(di8, hn::Or(a8, b8));
#endif
}

#undef DROVEL_BYTE_PAIR_INSTRUCTIONS
#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#endif
