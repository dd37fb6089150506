// The vector kernels of the 16-bit smoothing, for point-symmetric windows.
// The two terms of a mirror pair (+o and -o, one spatial weight g) are taken
// together; per pixel they sum
//   S_w = sum g (L(+o) + L(-o)),   S_d = sum g (L(+o) d(+o) + L(-o) d(-o))
// with d = v - c, and the weighted brightness sum is then c S_w + S_d. The
// differences, saturated to 16 bits, are exact wherever the table is not 0.
// Three variants by the table's reach:
// - 0 from a difference of 127 on: the differences saturated to signed bytes
//   are exact where they count; both terms' |d| share one lookup of the
//   16-byte chunks, as in the 8-bit mirror kernel, and byte multiply-adds
//   give both inner sums;
// - 0 from 255 on (bt up to about 118 in the square form): min(|d|, 255) of
//   the two terms in the low and high byte of each pixel's 16-bit lane, one
//   lookup for both, L d formed in 16-bit lanes, for tables whose
//   |L(+o) d(+o) + L(-o) d(-o)| stays within 16 bits (plan_rows_u16 checks);
// - 0 from at most 32767 on: every entry gathered from the table itself.
// With either of the first two, windows whose sums stay within 32-bit lanes
// (plan_rows_u16 checks) have their pixels finished in the lanes too, with
// the 8-bit kernel's exact quotient (lane_finish-inl.h); the others hand
// 64-bit sums to the per-pixel finishing.
#include "smoothing/kernel_u16.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "smoothing/pixel_finish.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smoothing/kernel_u16.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/table_lookup-inl.h"
#include "common/byte_pairs-inl.h"
#include "smoothing/lane_finish-inl.h"
// clang-format on

#ifndef DROVEL_SMOOTHING_KERNEL_U16_SHARED
#define DROVEL_SMOOTHING_KERNEL_U16_SHARED
namespace drovel {
namespace {

// Pairs between flushes of the 32-bit lane sums: a pair adds at most
// 100 x 32767 to a difference lane, so 640 stay below 2^31.
constexpr int kPairsPerFlush = 640;

}  // namespace
}  // namespace drovel
#endif

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target: the same pairs, one pixel at a time, with
// entry(|d|) the table's entry.
template <class Entry>
void one_lane_sums(const std::uint16_t* centre, int count, const Term16* pairs, int pair_count,
                   Entry entry, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  for (int x = 0; x < count; ++x) {
    const int c = centre[x];
    std::int64_t w_sum = 0, d_sum = 0;
    for (int p = 0; p < pair_count; ++p) {
      const int d0 = centre[x + pairs[p].offset] - c, d1 = centre[x - pairs[p].offset] - c;
      const std::int64_t l0 = entry(d0 < 0 ? -d0 : d0), l1 = entry(d1 < 0 ? -d1 : d1);
      w_sum += pairs[p].g * (l0 + l1);
      d_sum += pairs[p].g * (l0 * d0 + l1 * d1);
    }
    weight_sums[x] = w_sum;
    delta_sums[x] = d_sum;
  }
}

void mirror_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs, int pair_count,
                     const ChunkedTable& table, std::int64_t* weight_sums,
                     std::int64_t* delta_sums) {
  one_lane_sums(
      centre, count, pairs, pair_count, [&](int d) { return table.bytes[std::min(d, 255)]; },
      weight_sums, delta_sums);
}

void gather_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs, int pair_count,
                     const unsigned char* lut, int /*reach*/, int /*pairs_per_flush*/,
                     std::int64_t* weight_sums, std::int64_t* delta_sums) {
  one_lane_sums(
      centre, count, pairs, pair_count, [&](int d) { return lut[d]; }, weight_sums, delta_sums);
}

void mirror_row_u16(const std::uint16_t* centre, int width, const Term16* pairs, int pair_count,
                    const ChunkedTable& table, const LaneFinish& finish, std::uint16_t* out) {
  for (int x = 0; x < width; ++x) {
    std::int64_t w_sum = 0, d_sum = 0;
    mirror_sums_u16(centre + x, 1, pairs, pair_count, table, &w_sum, &d_sum);
    out[x] = finish_mirror_pixel(centre + x, w_sum, d_sum, finish);
  }
}
#else
using D16 = hn::ScalableTag<std::uint16_t>;
using D8 = hn::Repartition<std::uint8_t, D16>;
using DI16 = hn::Repartition<std::int16_t, D16>;
using D32 = hn::Repartition<std::int32_t, D16>;
using V32 = hn::Vec<D32>;

// 32-bit lane sums of a block: weights and weighted differences of the
// pixels in the lower and upper zips of each 128-bit block.
struct BlockSums {
  V32 w_lo, w_hi, d_lo, d_hi;
};

// Which pixel of a block each 32-bit lane of the lower and upper zip holds.
struct ZipMaps {
  HWY_ALIGN std::int32_t lower[HWY_MAX_BYTES / 4], upper[HWY_MAX_BYTES / 4];
  ZipMaps() {
    const D16 d16;
    const DI16 di16;
    const D32 d32;
    const auto iota = hn::BitCast(di16, hn::Iota(d16, 0));
    hn::Store(hn::ZipLower(d32, iota, hn::Zero(di16)), d32, lower);
    hn::Store(hn::ZipUpper(d32, iota, hn::Zero(di16)), d32, upper);
  }
};

// The sums of pairs [begin, end) for the block at `base`; the caller keeps
// them within 32 bits.
template <int kChunks, bool kNarrow>
HWY_INLINE BlockSums block_sums(const std::uint16_t* base, const Term16* pairs, int begin, int end,
                                const TableRegisters<D8>& registers) {
  const D16 d16;
  const D8 d8;
  const hn::Repartition<std::int8_t, D16> di8;
  const DI16 di16;
  const D32 d32;
  // Samples read as signed after flipping the top bit: a saturated signed
  // difference is then exact below 32768 in size and keeps its sign above.
  const auto bias = hn::Set(d16, 0x8000);
  const auto low_byte = hn::Set(d16, 0xFF);
  const auto zero = hn::Zero(di16);
  const auto c = hn::BitCast(di16, hn::Xor(hn::LoadU(d16, base), bias));
  // One pair's g (L+ + L-) and L+ d+ + L- d- per pixel, both within 16
  // bits.
  auto pair_sums = [&](const Term16& pair, hn::Vec<DI16>* weights, hn::Vec<DI16>* deltas) {
    const auto plus = hn::BitCast(di16, hn::Xor(hn::LoadU(d16, base + pair.offset), bias));
    const auto minus = hn::BitCast(di16, hn::Xor(hn::LoadU(d16, base - pair.offset), bias));
    const auto d_plus = hn::SaturatedSub(plus, c), d_minus = hn::SaturatedSub(minus, c);
    const auto g = hn::Set(di8, static_cast<std::int8_t>(pair.g));
    if (kNarrow) {
      // |d| saturates at 127 or 128, where the table is 0.
      const auto delta = interleaved_bytes(di16, d_plus, d_minus);
      const auto sim = lookup<kChunks>(d8, hn::BitCast(d8, hn::Abs(delta)), registers);
      *weights = pair_products(d8, sim, g);
      *deltas = pair_products(d8, sim, delta);
    } else {
      // An Abs of -32768 reads as 32768 unsigned and still clamps to 255.
      const auto i_plus = hn::Min(hn::BitCast(d16, hn::Abs(d_plus)), low_byte);
      const auto i_minus = hn::Min(hn::BitCast(d16, hn::Abs(d_minus)), low_byte);
      const auto sim = lookup<kChunks>(
          d8, hn::BitCast(d8, hn::Or(i_plus, hn::ShiftLeft<8>(i_minus))), registers);
      const auto sim16 = hn::BitCast(d16, sim);
      *weights = pair_products(d8, sim, g);
      *deltas = hn::Add(hn::Mul(hn::BitCast(di16, hn::And(sim16, low_byte)), d_plus),
                        hn::Mul(hn::BitCast(di16, hn::ShiftRight<8>(sim16)), d_minus));
    }
  };
  auto w_lo = hn::Zero(d32), w_hi = hn::Zero(d32), s_lo = hn::Zero(d32), s_hi = hn::Zero(d32);
  auto s_lo1 = hn::Zero(d32), s_hi1 = hn::Zero(d32);
  for (int q = begin; q < end; q += 2) {
    hn::Vec<DI16> w_a, d_a, w_b = zero, d_b = zero;
    pair_sums(pairs[q], &w_a, &d_a);
    const bool has_b = q + 1 < end;
    if (has_b) pair_sums(pairs[q + 1], &w_b, &d_b);
    // Two pairs weigh at most 40000: still an unsigned 16-bit lane.
    const auto w = hn::BitCast(di16, hn::Add(hn::BitCast(d16, w_a), hn::BitCast(d16, w_b)));
    w_lo = hn::Add(w_lo, hn::ZipLower(d32, w, zero));
    w_hi = hn::Add(w_hi, hn::ZipUpper(d32, w, zero));
    // The two pairs' differences of a pixel side by side, against their
    // g: one 16 x 16 -> 32 bit multiply-add.
    const std::int32_t g_b = has_b ? pairs[q + 1].g : 0;
    const auto g = hn::BitCast(di16, hn::Set(d32, pairs[q].g | g_b << 16));
    s_lo = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(di16, d_a, d_b), g, s_lo, s_lo1);
    s_hi = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(di16, d_a, d_b), g, s_hi, s_hi1);
  }
  return BlockSums{w_lo, w_hi, hn::RearrangeToOddPlusEven(s_lo, s_lo1),
                   hn::RearrangeToOddPlusEven(s_hi, s_hi1)};
}

template <int kChunks, bool kNarrow>
void mirror_sums_impl(const std::uint16_t* centre, int count, const Term16* pairs, int pair_count,
                      const ChunkedTable& table, std::int64_t* weight_sums,
                      std::int64_t* delta_sums) {
  const D16 d16;
  const D8 d8;
  const D32 d32;
  const size_t lanes = hn::Lanes(d16), half = hn::Lanes(d32);
  const TableRegisters<D8> registers(d8, table);
  const ZipMaps maps;
  HWY_ALIGN std::int32_t lane_sums[HWY_MAX_BYTES / 4];
  std::int64_t block_w[HWY_MAX_BYTES / 2], block_d[HWY_MAX_BYTES / 2];
  auto flush = [&](V32 v, const std::int32_t* map, std::int64_t* block) {
    hn::Store(v, d32, lane_sums);
    for (size_t i = 0; i < half; ++i) block[map[i]] += lane_sums[i];
  };

  for (int x0 = 0; x0 < count; x0 += static_cast<int>(lanes)) {
    const std::uint16_t* base = centre + x0;
    std::fill(block_w, block_w + lanes, 0);
    std::fill(block_d, block_d + lanes, 0);
    for (int q0 = 0; q0 < pair_count; q0 += kPairsPerFlush) {
      const BlockSums sums = block_sums<kChunks, kNarrow>(
          base, pairs, q0, std::min(pair_count, q0 + kPairsPerFlush), registers);
      flush(sums.w_lo, maps.lower, block_w);
      flush(sums.w_hi, maps.upper, block_w);
      flush(sums.d_lo, maps.lower, block_d);
      flush(sums.d_hi, maps.upper, block_d);
    }
    const int done = std::min(static_cast<int>(lanes), count - x0);
    std::copy(block_w, block_w + done, weight_sums + x0);
    std::copy(block_d, block_d + done, delta_sums + x0);
  }
}

// Smooths `width` pixels from `centre` into `out`, for windows whose sums
// stay within 32-bit lanes: sums and results a block at a time, the median
// (pixel by pixel) only where a lane needs it.
template <int kChunks, bool kNarrow, bool kFloats>
void mirror_row_impl(const std::uint16_t* centre, int width, const Term16* pairs, int pair_count,
                     const ChunkedTable& table, const LaneFinish& finish, std::uint16_t* out) {
  const D16 d16;
  const D8 d8;
  const D32 d32;
  const hn::Repartition<std::uint32_t, D16> du32;
  const size_t lanes = hn::Lanes(d16), half = hn::Lanes(d32);
  const TableRegisters<D8> registers(d8, table);
  const ZipMaps maps;
  const V32 added = hn::Set(d32, finish.added_weight);
  // E < above_median takes the median; E is never negative.
  const V32 above_median = hn::Set(
      d32, finish.exclude_centre ? static_cast<std::int32_t>(finish.window->median_limit + 1) : 0);
  // The results of the lower zip sit in the even and those of the upper
  // zip in the odd 16-bit lanes; this byte shuffle of each 128-bit block
  // puts them back in pixel order.
  HWY_ALIGN std::uint8_t order[HWY_MAX_BYTES];
  static constexpr std::uint8_t kOrder[16] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
  for (size_t i = 0; i < hn::Lanes(d8); ++i) order[i] = kOrder[i % 16];
  const auto unzip = hn::Load(d8, order);
  HWY_ALIGN std::uint16_t block[HWY_MAX_BYTES / 2];
  HWY_ALIGN std::int32_t weights[2][HWY_MAX_BYTES / 4];
  for (int x0 = 0; x0 < width; x0 += static_cast<int>(lanes)) {
    const std::uint16_t* base = centre + x0;
    const BlockSums sums = block_sums<kChunks, kNarrow>(base, pairs, 0, pair_count, registers);
    const auto c16 = hn::LoadU(d16, base);
    const V32 c_lo = hn::BitCast(d32, hn::ZipLower(du32, c16, hn::Zero(d16)));
    const V32 c_hi = hn::BitCast(d32, hn::ZipUpper(du32, c16, hn::Zero(d16)));
    const V32 e_lo = hn::Add(sums.w_lo, added), e_hi = hn::Add(sums.w_hi, added);
    const V32 r_lo = finish_lanes<kFloats>(e_lo, sums.d_lo, c_lo);
    const V32 r_hi = finish_lanes<kFloats>(e_hi, sums.d_hi, c_hi);
    const bool median =
        !hn::AllFalse(d32, hn::Or(hn::Gt(above_median, e_lo), hn::Gt(above_median, e_hi)));
    const auto paired =
        hn::OddEven(hn::BitCast(d16, hn::ShiftLeft<16>(r_hi)), hn::BitCast(d16, r_lo));
    const auto results = hn::BitCast(d16, hn::TableLookupBytes(hn::BitCast(d8, paired), unzip));
    const int done = std::min(static_cast<int>(lanes), width - x0);
    if (!median && done == static_cast<int>(lanes)) {
      hn::StoreU(results, d16, out + x0);
      continue;
    }
    hn::Store(results, d16, block);
    if (median) {
      const std::int32_t limit = hn::GetLane(above_median);
      hn::Store(e_lo, d32, weights[0]);
      hn::Store(e_hi, d32, weights[1]);
      for (int k = 0; k < 2; ++k) {
        const std::int32_t* pixel = k == 0 ? maps.lower : maps.upper;
        for (size_t i = 0; i < half; ++i) {
          const int x = pixel[i];
          if (weights[k][i] < limit && x < done) {
            block[x] =
                median_at(base + x, finish.window->neighbours, finish.window->neighbour_count);
          }
        }
      }
    }
    std::copy(block, block + done, out + x0);
  }
}

void mirror_row_u16(const std::uint16_t* centre, int width, const Term16* pairs, int pair_count,
                    const ChunkedTable& table, const LaneFinish& finish, std::uint16_t* out) {
  with_chunk_count(table.chunks, [&](auto chunks) {
    constexpr int kChunks = decltype(chunks)::value;
    auto row = [&](auto narrow) {
      constexpr bool kNarrow = decltype(narrow)::value;
      if (finish.in_floats) {
        mirror_row_impl<kChunks, kNarrow, true>(centre, width, pairs, pair_count, table, finish,
                                                out);
      } else {
        mirror_row_impl<kChunks, kNarrow, false>(centre, width, pairs, pair_count, table, finish,
                                                 out);
      }
    };
    if (table.first_zero <= 127) {
      row(std::true_type());
    } else {
      row(std::false_type());
    }
  });
}

void mirror_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs, int pair_count,
                     const ChunkedTable& table, std::int64_t* weight_sums,
                     std::int64_t* delta_sums) {
  with_chunk_count(table.chunks, [&](auto chunks) {
    constexpr int kChunks = decltype(chunks)::value;
    if (table.first_zero <= 127) {
      mirror_sums_impl<kChunks, true>(centre, count, pairs, pair_count, table, weight_sums,
                                      delta_sums);
    } else {
      mirror_sums_impl<kChunks, false>(centre, count, pairs, pair_count, table, weight_sums,
                                       delta_sums);
    }
  });
}

// For tables that reach past 255 (up to 32767): each entry is gathered from
// the table itself, as the low byte of a 32-bit load at byte offset |d|
// (clamped to `reach`, whose entry is 0); g L comes from a byte
// multiply-add that leaves the other three bytes out, and g L d from a
// 16 x 16 -> 32 bit one. The lane sums are flushed every `pairs_per_flush`
// pairs, which the caller derives from the reach.
void gather_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs, int pair_count,
                     const unsigned char* lut, int reach, int pairs_per_flush,
                     std::int64_t* weight_sums, std::int64_t* delta_sums) {
  using D16 = hn::ScalableTag<std::uint16_t>;
  using D8 = hn::Repartition<std::uint8_t, D16>;
  using DI16 = hn::Repartition<std::int16_t, D16>;
  using D32 = hn::Repartition<std::int32_t, D16>;
  const D16 d16;
  const D8 d8;
  const hn::Repartition<std::int8_t, D16> di8;
  const DI16 di16;
  const D32 d32;
  const size_t lanes = hn::Lanes(d16), half = hn::Lanes(d32);
  const auto bias = hn::Set(d16, 0x8000);
  const auto max_index = hn::Set(d16, static_cast<std::uint16_t>(reach));
  const auto zero = hn::Zero(di16);
  const std::int32_t* base32 = reinterpret_cast<const std::int32_t*>(lut);
  HWY_ALIGN std::int32_t map_lower[HWY_MAX_BYTES / 4], map_upper[HWY_MAX_BYTES / 4];
  const auto iota = hn::BitCast(di16, hn::Iota(d16, 0));
  hn::Store(hn::ZipLower(d32, iota, zero), d32, map_lower);
  hn::Store(hn::ZipUpper(d32, iota, zero), d32, map_upper);
  HWY_ALIGN std::int32_t lane_sums[HWY_MAX_BYTES / 4];
  std::int64_t block_w[HWY_MAX_BYTES / 2], block_d[HWY_MAX_BYTES / 2];
  auto flush = [&](hn::Vec<D32> v, const std::int32_t* map, std::int64_t* block) {
    hn::Store(v, d32, lane_sums);
    for (size_t i = 0; i < half; ++i) block[map[i]] += lane_sums[i];
  };

  for (int x0 = 0; x0 < count; x0 += static_cast<int>(lanes)) {
    const std::uint16_t* base = centre + x0;
    const auto c = hn::BitCast(di16, hn::Xor(hn::LoadU(d16, base), bias));
    std::fill(block_w, block_w + lanes, 0);
    std::fill(block_d, block_d + lanes, 0);
    for (int q0 = 0; q0 < pair_count; q0 += pairs_per_flush) {
      const int q_end = std::min(pair_count, q0 + pairs_per_flush);
      auto w_lo = hn::Zero(d32), w_hi = hn::Zero(d32), s_lo = hn::Zero(d32), s_hi = hn::Zero(d32);
      auto s_lo1 = hn::Zero(d32), s_hi1 = hn::Zero(d32);
      for (int q = q0; q < q_end; ++q) {
        // The bytes g, 0, 0, 0 of each 32-bit lane.
        const auto g = hn::BitCast(di8, hn::Set(d32, pairs[q].g));
        for (std::ptrdiff_t offset : {pairs[q].offset, -pairs[q].offset}) {
          const auto v = hn::BitCast(di16, hn::Xor(hn::LoadU(d16, base + offset), bias));
          const auto delta = hn::SaturatedSub(v, c);
          const auto index =
              hn::BitCast(di16, hn::Min(hn::BitCast(d16, hn::Abs(delta)), max_index));
          const auto gl_lo = pair_products(
              d8, hn::BitCast(d8, hn::GatherOffset(d32, base32, hn::ZipLower(d32, index, zero))),
              g);
          const auto gl_hi = pair_products(
              d8, hn::BitCast(d8, hn::GatherOffset(d32, base32, hn::ZipUpper(d32, index, zero))),
              g);
          // gl holds g L, 0 in each 32-bit lane.
          w_lo = hn::Add(w_lo, hn::BitCast(d32, gl_lo));
          w_hi = hn::Add(w_hi, hn::BitCast(d32, gl_hi));
          s_lo = hn::ReorderWidenMulAccumulate(d32, gl_lo, hn::InterleaveLower(di16, delta, delta),
                                               s_lo, s_lo1);
          s_hi = hn::ReorderWidenMulAccumulate(d32, gl_hi, hn::InterleaveUpper(di16, delta, delta),
                                               s_hi, s_hi1);
        }
      }
      flush(w_lo, map_lower, block_w);
      flush(w_hi, map_upper, block_w);
      flush(hn::RearrangeToOddPlusEven(s_lo, s_lo1), map_lower, block_d);
      flush(hn::RearrangeToOddPlusEven(s_hi, s_hi1), map_upper, block_d);
    }
    const int done = std::min(static_cast<int>(lanes), count - x0);
    std::copy(block_w, block_w + done, weight_sums + x0);
    std::copy(block_d, block_d + done, delta_sums + x0);
  }
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(mirror_sums_u16);
HWY_EXPORT(gather_sums_u16);
HWY_EXPORT(mirror_row_u16);

bool mirror_products_fit_u16(const ChunkedTable& table) {
  for (int d = 0; d < table.first_zero; ++d)
    if (2 * table.bytes[d] * d > 32767) return false;
  return true;
}

void window_mirror_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs,
                            int pair_count, const ChunkedTable& table, std::int64_t* weight_sums,
                            std::int64_t* delta_sums) {
  HWY_DYNAMIC_DISPATCH(mirror_sums_u16)
  (centre, count, pairs, pair_count, table, weight_sums, delta_sums);
}

void window_mirror_row_u16(const std::uint16_t* centre, int width, const Term16* pairs,
                           int pair_count, const ChunkedTable& table, const LaneFinish& finish,
                           std::uint16_t* out) {
  HWY_DYNAMIC_DISPATCH(mirror_row_u16)(centre, width, pairs, pair_count, table, finish, out);
}

void window_gather_sums_u16(const std::uint16_t* centre, int count, const Term16* pairs,
                            int pair_count, const unsigned char* lut, int reach,
                            std::int64_t* weight_sums, std::int64_t* delta_sums) {
  // A pair adds at most 2 x 100 x 100 (reach - 1) to a difference lane.
  const std::int64_t most = 20000 * static_cast<std::int64_t>(std::max(1, reach - 1));
  const int pairs_per_flush = static_cast<int>(std::max<std::int64_t>(1, INT32_MAX / most));
  HWY_DYNAMIC_DISPATCH(gather_sums_u16)
  (centre, count, pairs, pair_count, lut, reach, pairs_per_flush, weight_sums, delta_sums);
}

}  // namespace drovel
#endif
