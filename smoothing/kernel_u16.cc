// The vector kernel of the 16-bit smoothing, for tables whose entries are 0
// from a difference of 255 on (brightness thresholds up to about 118 in the
// square form): then |c - v| saturated at 255 indexes the same 16-byte
// chunks as the 8-bit lookup, and every term that weighs anything has
// |v - c| < 255, so the weighted differences g L (v - c) fit 32-bit lanes
// as they do for bytes. The weighted brightness sum is c S_w + S_d.
#include <algorithm>
#include <cstdint>

#include "smoothing/window.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smoothing/kernel_u16.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/table_lookup-inl.h"
// clang-format on

#ifndef DROVEL_SMOOTHING_KERNEL_U16_SHARED
#define DROVEL_SMOOTHING_KERNEL_U16_SHARED
namespace drovel {
namespace {

// Terms between flushes of the 32-bit lane sums: a term adds at most
// 100 x 100 x 255 = 2.55e6 to a difference lane, so 800 stay below 2^31.
constexpr int kTermsPerFlush = 800;

}  // namespace
}  // namespace drovel
#endif

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target: the same terms, one pixel at a time.
void sums_u16(const std::uint16_t* centre, int count, const Term16* terms, int term_count,
              const ChunkedTable& table, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  for (int x = 0; x < count; ++x) {
    const int c = centre[x];
    std::int64_t w_sum = 0, d_sum = 0;
    for (int t = 0; t < term_count; ++t) {
      const int v = centre[x + terms[t].offset];
      const int d = v > c ? v - c : c - v;
      const std::int64_t w = static_cast<std::int64_t>(terms[t].g) * table.bytes[d < 255 ? d : 255];
      w_sum += w;
      d_sum += w * (v - c);
    }
    weight_sums[x] = w_sum;
    delta_sums[x] = d_sum;
  }
}
#else
template <int kChunks>
void sums_u16_impl(const std::uint16_t* centre, int count, const Term16* terms, int term_count,
                   const ChunkedTable& table, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  using D16 = hn::ScalableTag<std::uint16_t>;
  using D8 = hn::Repartition<std::uint8_t, D16>;
  using DI16 = hn::Repartition<std::int16_t, D16>;
  using D32 = hn::Repartition<std::int32_t, D16>;
  const D16 d16;
  const D8 d8;
  const DI16 di16;
  const D32 d32;
  const size_t lanes = hn::Lanes(d16), half = hn::Lanes(d32);
  const TableRegisters<D8> registers(d8, table);
  const auto max_index = hn::Set(d16, 255);
  const auto low_byte = hn::Set(d16, 0xFF);
  const auto zero16 = hn::Zero(di16);
  // The 32-bit lanes come from zips within each block: which pixel each
  // lane of the lower and upper zip holds.
  HWY_ALIGN std::int32_t map_lower[HWY_MAX_BYTES / 4], map_upper[HWY_MAX_BYTES / 4];
  const auto iota = hn::BitCast(di16, hn::Iota(d16, 0));
  hn::Store(hn::ZipLower(d32, iota, zero16), d32, map_lower);
  hn::Store(hn::ZipUpper(d32, iota, zero16), d32, map_upper);
  HWY_ALIGN std::int32_t lane_sums[HWY_MAX_BYTES / 4];
  std::int64_t block_w[HWY_MAX_BYTES / 2], block_d[HWY_MAX_BYTES / 2];
  auto flush = [&](hn::Vec<D32> v, const std::int32_t* map, std::int64_t* block) {
    hn::Store(v, d32, lane_sums);
    for (size_t i = 0; i < half; ++i) block[map[i]] += lane_sums[i];
  };

  for (int x0 = 0; x0 < count; x0 += static_cast<int>(lanes)) {
    const std::uint16_t* base = centre + x0;
    const auto c = hn::LoadU(d16, base);
    std::fill(block_w, block_w + lanes, 0);
    std::fill(block_d, block_d + lanes, 0);
    for (int t0 = 0; t0 < term_count; t0 += kTermsPerFlush) {
      const int t_end = std::min(term_count, t0 + kTermsPerFlush);
      auto w_lo = hn::Zero(d32), w_hi = hn::Zero(d32), s_lo = hn::Zero(d32), s_hi = hn::Zero(d32);
      // Six weights of at most 10000 still fit an unsigned 16-bit lane.
      auto w16 = hn::Zero(d16);
      int held = 0;
      auto s_lo1 = hn::Zero(d32), s_hi1 = hn::Zero(d32);
      // One term's weights g L and differences v - c (which wrap where
      // |v - c| > 32767, which weighs 0 there).
      auto term = [&](int t, hn::Vec<DI16>* gw, hn::Vec<DI16>* delta) {
        const auto v = hn::LoadU(d16, base + terms[t].offset);
        const auto diff = hn::Or(hn::SaturatedSub(v, c), hn::SaturatedSub(c, v));
        // Each lane's low byte indexes the table; its high byte (0) is
        // looked up too and masked off.
        const auto index = hn::BitCast(d8, hn::Min(diff, max_index));
        const auto sim = hn::And(hn::BitCast(d16, lookup<kChunks>(d8, index, registers)), low_byte);
        *gw = hn::BitCast(di16, hn::Mul(sim, hn::Set(d16, terms[t].g)));
        *delta = hn::BitCast(di16, hn::Sub(v, c));
      };
      for (int t = t0; t < t_end; t += 2) {
        hn::Vec<DI16> gw_a, delta_a, gw_b = zero16, delta_b = zero16;
        term(t, &gw_a, &delta_a);
        if (t + 1 < t_end) term(t + 1, &gw_b, &delta_b);
        // Both terms of a pixel side by side: one 16 x 16 -> 32 bit
        // multiply-add sums their weighted differences.
        s_lo =
            hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(di16, gw_a, gw_b),
                                          hn::InterleaveLower(di16, delta_a, delta_b), s_lo, s_lo1);
        s_hi =
            hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(di16, gw_a, gw_b),
                                          hn::InterleaveUpper(di16, delta_a, delta_b), s_hi, s_hi1);
        w16 = hn::Add(w16, hn::Add(hn::BitCast(d16, gw_a), hn::BitCast(d16, gw_b)));
        if ((held += 2) == 6 || t + 2 >= t_end) {
          const auto w = hn::BitCast(di16, w16);
          w_lo = hn::Add(w_lo, hn::ZipLower(d32, w, zero16));
          w_hi = hn::Add(w_hi, hn::ZipUpper(d32, w, zero16));
          w16 = hn::Zero(d16);
          held = 0;
        }
      }
      s_lo = hn::RearrangeToOddPlusEven(s_lo, s_lo1);
      s_hi = hn::RearrangeToOddPlusEven(s_hi, s_hi1);
      flush(w_lo, map_lower, block_w);
      flush(w_hi, map_upper, block_w);
      flush(s_lo, map_lower, block_d);
      flush(s_hi, map_upper, block_d);
    }
    const int done = std::min(static_cast<int>(lanes), count - x0);
    std::copy(block_w, block_w + done, weight_sums + x0);
    std::copy(block_d, block_d + done, delta_sums + x0);
  }
}

void sums_u16(const std::uint16_t* centre, int count, const Term16* terms, int term_count,
              const ChunkedTable& table, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  with_chunk_count(table.chunks, [&](auto chunks) {
    sums_u16_impl<decltype(chunks)::value>(centre, count, terms, term_count, table, weight_sums,
                                           delta_sums);
  });
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(sums_u16);

void window_sums_u16(const std::uint16_t* centre, int count, const Term16* terms, int term_count,
                     const ChunkedTable& table, std::int64_t* weight_sums,
                     std::int64_t* delta_sums) {
  HWY_DYNAMIC_DISPATCH(sums_u16)(centre, count, terms, term_count, table, weight_sums, delta_sums);
}

}  // namespace drovel
#endif
