// The per-pixel loop of every smoothing path: similarity-weighted mean over
// the window, with the centre left out and the median fallback on request.
//
// The window sums come from vector kernels, compiled once per instruction
// set and chosen at run time. Two kernels, both exact in integers:
// - the mirror kernel, for point-symmetric windows (all masks built here)
//   and tables whose first zero entry lies below 127 (brightness thresholds
//   up to about 59): one lookup per pair of terms at +o and -o. Where its
//   sums fit 32-bit lanes (thresholds up to about 16) mirror_row also
//   finishes the pixels in vectors; else mirror_sums hands 64-bit sums to
//   the per-pixel finishing of the plain loop.
// - window_sums, for every other table: pairs of adjacent window columns
//   for even and odd output pixels, one 16 x 16 -> 32 bit multiply-add per
//   lane pair; the pixels are finished one at a time.
// The table lookup runs on 16-byte chunks of the table held in registers;
// it is exact because the table is symmetric and never grows with |d|, which
// is checked once per call (other tables take the plain loop).
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "smoothing/pixel_finish.h"
#include "smoothing/window.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smoothing/smoothing_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/table_lookup-inl.h"
#include "common/byte_pairs-inl.h"
#include "smoothing/lane_finish-inl.h"
// clang-format on

#ifndef DROVEL_SMOOTHING_KERNEL_SHARED
#define DROVEL_SMOOTHING_KERNEL_SHARED
namespace drovel {
namespace {

// Pairs (or steps of two mirror pairs) between flushes of the 32-bit partial
// sums into 64 bits. Per pair or step a lane gains at most 2 x 100 x 100 x
// 255 = 5.1e6, so 400 stay below 2^31.
constexpr int kPairsPerFlush = 400;

}  // namespace
}  // namespace drovel
#endif

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target (taken where the compiler's emulated 128-bit
// target is unreliable): the same pair terms, one pixel at a time.
void window_sums(const unsigned char* centre, int count, const PairTerm* pairs, int pair_count,
                 const ChunkedTable& table, std::int64_t* weight_sums,
                 std::int64_t* brightness_sums) {
  for (int x = 0; x < count; ++x) {
    const int c = centre[x];
    std::int64_t w_sum = 0, b_sum = 0;
    for (int p = 0; p < pair_count; ++p) {
      const unsigned char* v = centre + x + pairs[p].offset;
      const std::int64_t w0 =
          (pairs[p].weights & 0xFFFF) * table.bytes[c > v[0] ? c - v[0] : v[0] - c];
      const std::int64_t w1 =
          (pairs[p].weights >> 16) * table.bytes[c > v[1] ? c - v[1] : v[1] - c];
      w_sum += w0 + w1;
      b_sum += w0 * v[0] + w1 * v[1];
    }
    weight_sums[x] = w_sum;
    brightness_sums[x] = b_sum;
  }
}

// The mirror kernel's sums, pixel by pixel: weights S_w and weighted
// differences S_d of the pairs, the centre left out.
void mirror_pixel_sums(const unsigned char* pixel, const MirrorStep* steps, int step_count,
                       const ChunkedTable& table, std::int64_t* w_sum, std::int64_t* d_sum) {
  const int c = *pixel;
  *w_sum = *d_sum = 0;
  for (int s = 0; s < step_count; ++s) {
    for (int k = 0; k < 2; ++k) {
      const std::int64_t g = steps[s].g_bytes[k] & 0xFF;
      const int v0 = pixel[steps[s].offset[k]], v1 = pixel[-steps[s].offset[k]];
      const std::int64_t l0 = table.bytes[c > v0 ? c - v0 : v0 - c];
      const std::int64_t l1 = table.bytes[c > v1 ? c - v1 : v1 - c];
      *w_sum += g * (l0 + l1);
      *d_sum += g * (l0 * (v0 - c) + l1 * (v1 - c));
    }
  }
}

void mirror_sums(const unsigned char* centre, int count, const MirrorStep* steps, int step_count,
                 const ChunkedTable& table, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  for (int x = 0; x < count; ++x) {
    mirror_pixel_sums(centre + x, steps, step_count, table, weight_sums + x, delta_sums + x);
  }
}

// (c E + S_d) / E in integers: the one-lane target has no vector form.
void lane_quotients(const std::int32_t* delta_sums, const std::int32_t* weights,
                    const std::int32_t* centres, int count, bool /*in_floats*/, std::int32_t* out) {
  for (int i = 0; i < count; ++i) {
    const std::int64_t n = std::int64_t{centres[i]} * weights[i] + delta_sums[i];
    out[i] = static_cast<std::int32_t>(n / weights[i]);
  }
}

void mirror_row(const unsigned char* centre, int width, const MirrorStep* steps, int step_count,
                const ChunkedTable& table, const LaneFinish& finish, unsigned char* out) {
  for (int x = 0; x < width; ++x) {
    std::int64_t w_sum = 0, d_sum = 0;
    mirror_pixel_sums(centre + x, steps, step_count, table, &w_sum, &d_sum);
    out[x] = finish_mirror_pixel(centre + x, w_sum, d_sum, finish);
  }
}
#else
using D8 = hn::ScalableTag<std::uint8_t>;
using V8 = hn::Vec<D8>;

// 64-bit weight and weighted brightness sums of `count` pixels starting at
// `centre`.
template <int kChunks>
void window_sums_impl(const unsigned char* centre, int count, const PairTerm* pairs, int pair_count,
                      const ChunkedTable& table, std::int64_t* weight_sums,
                      std::int64_t* brightness_sums) {
  const D8 d8;
  const hn::Repartition<std::uint16_t, D8> d16;
  const hn::Repartition<std::int16_t, D8> di16;
  const hn::Repartition<std::int32_t, D8> d32;
  const size_t lanes = hn::Lanes(d8);
  const size_t lanes32 = hn::Lanes(d32);

  const TableRegisters<D8> registers(d8, table);
  const V8 zero8 = hn::Zero(d8);

  // Which pixel of a phase each 32-bit lane holds: lane i of the lower zip
  // covers the byte pair starting at map_lower[2 i].
  HWY_ALIGN std::uint16_t map_lower[HWY_MAX_BYTES / 2], map_upper[HWY_MAX_BYTES / 2];
  const V8 iota = hn::Iota(d8, 0);
  hn::Store(hn::ZipLower(d16, iota, zero8), d16, map_lower);
  hn::Store(hn::ZipUpper(d16, iota, zero8), d16, map_upper);

  HWY_ALIGN std::int32_t lane_sums[HWY_MAX_BYTES / 4];
  std::int64_t block_w[HWY_MAX_BYTES], block_b[HWY_MAX_BYTES];

  for (int x0 = 0; x0 < count; x0 += static_cast<int>(lanes)) {
    std::fill(block_w, block_w + lanes, 0);
    std::fill(block_b, block_b + lanes, 0);
    // Every centre twice, once per lane of its byte pair.
    const auto centres = hn::BitCast(d16, hn::LoadU(d8, centre + x0));
    const auto even = hn::And(centres, hn::Set(d16, 0xFF));
    const auto odd = hn::ShiftRight<8>(centres);
    const V8 phase_centres[2] = {hn::BitCast(d8, hn::Or(even, hn::ShiftLeft<8>(even))),
                                 hn::BitCast(d8, hn::Or(odd, hn::ShiftLeft<8>(odd)))};
    for (int phase = 0; phase < 2; ++phase) {
      const V8 c = phase_centres[phase];
      const unsigned char* base = centre + x0 + phase;
      for (int p0 = 0; p0 < pair_count; p0 += kPairsPerFlush) {
        const int p_end = std::min(pair_count, p0 + kPairsPerFlush);
        auto w_lo = hn::Zero(d32), w_lo1 = hn::Zero(d32), w_hi = hn::Zero(d32),
             w_hi1 = hn::Zero(d32);
        auto b_lo = hn::Zero(d32), b_lo1 = hn::Zero(d32), b_hi = hn::Zero(d32),
             b_hi1 = hn::Zero(d32);
        for (int p = p0; p < p_end; ++p) {
          const V8 v = hn::LoadU(d8, base + pairs[p].offset);
          const V8 diff = hn::Or(hn::SaturatedSub(c, v), hn::SaturatedSub(v, c));
          const V8 sim = lookup<kChunks>(d8, diff, registers);
          const auto g =
              hn::BitCast(di16, hn::Set(d32, static_cast<std::int32_t>(pairs[p].weights)));
          const auto sim_lo = hn::BitCast(di16, hn::ZipLower(d16, sim, zero8));
          const auto sim_hi = hn::BitCast(di16, hn::ZipUpper(d16, sim, zero8));
          // g v is at most 25500 and fits a signed 16-bit lane.
          const auto gv_lo =
              hn::BitCast(di16, hn::Mul(hn::ZipLower(d16, v, zero8), hn::BitCast(d16, g)));
          const auto gv_hi =
              hn::BitCast(di16, hn::Mul(hn::ZipUpper(d16, v, zero8), hn::BitCast(d16, g)));
          w_lo = hn::ReorderWidenMulAccumulate(d32, sim_lo, g, w_lo, w_lo1);
          w_hi = hn::ReorderWidenMulAccumulate(d32, sim_hi, g, w_hi, w_hi1);
          b_lo = hn::ReorderWidenMulAccumulate(d32, sim_lo, gv_lo, b_lo, b_lo1);
          b_hi = hn::ReorderWidenMulAccumulate(d32, sim_hi, gv_hi, b_hi, b_hi1);
        }
        // Into 64 bits, each 32-bit lane to the pixel it holds.
        hn::Store(hn::RearrangeToOddPlusEven(w_lo, w_lo1), d32, lane_sums);
        for (size_t i = 0; i < lanes32; ++i) block_w[map_lower[2 * i] + phase] += lane_sums[i];
        hn::Store(hn::RearrangeToOddPlusEven(w_hi, w_hi1), d32, lane_sums);
        for (size_t i = 0; i < lanes32; ++i) block_w[map_upper[2 * i] + phase] += lane_sums[i];
        hn::Store(hn::RearrangeToOddPlusEven(b_lo, b_lo1), d32, lane_sums);
        for (size_t i = 0; i < lanes32; ++i) block_b[map_lower[2 * i] + phase] += lane_sums[i];
        hn::Store(hn::RearrangeToOddPlusEven(b_hi, b_hi1), d32, lane_sums);
        for (size_t i = 0; i < lanes32; ++i) block_b[map_upper[2 * i] + phase] += lane_sums[i];
      }
    }
    const int done = std::min(static_cast<int>(lanes), count - x0);
    std::copy(block_w, block_w + done, weight_sums + x0);
    std::copy(block_b, block_b + done, brightness_sums + x0);
  }
}

// For tables whose first zero lies below 127 and windows that are point
// symmetric. The bytes of the terms at +o and -o are interleaved, so that
// one byte difference |v - c| and one lookup serve both, and
//   weight sums  S_w = sum g (L(+o) + L(-o)),
//   delta sums   S_d = sum g (L(+o) d(+o) + L(-o) d(-o))
// come from unsigned x signed byte multiply-adds; the weighted brightness
// sum is then c S_w + S_d (d = v - c as a signed byte, exact wherever L is
// not 0, since the table is 0 from |d| = 127 on). The two pairs of a step
// share one 16 x 16 bit multiply-add into 32 bits. A block of pixels is
// summed in two halves, the lower and the upper interleaving, so that the
// four accumulators of a half stay in registers beside the table (AVX2 has
// 16).
using DI8 = hn::Repartition<std::int8_t, D8>;
using DU16 = hn::Repartition<std::uint16_t, D8>;
using DI16 = hn::Repartition<std::int16_t, D8>;
using DI32 = hn::Repartition<std::int32_t, D8>;
using DU32 = hn::Repartition<std::uint32_t, D8>;
using V32 = hn::Vec<DI32>;

template <bool kUpper, class D, class V>
HWY_INLINE V interleave_half(D d, V a, V b) {
  if constexpr (kUpper) {
    return hn::InterleaveUpper(d, a, b);
  } else {
    return hn::InterleaveLower(d, a, b);
  }
}

// f(false_type) for the lower half of a block, then f(true_type).
template <class F>
HWY_INLINE void for_each_half(F&& f) {
  f(std::false_type());
  f(std::true_type());
}

// The table entry for each |d| of `diff` (0 .. 255), as lookup() gives it,
// for tables of at most 8 chunks whose entries from 127 on are 0. Chunk j's
// index min(d + 0x70, 255) - 16 j comes from chunk j - 1's by a plain
// subtraction, which never wraps: one constant in a register instead of
// one per chunk.
template <int kChunks>
HWY_INLINE V8 mirror_lookup(D8 d8, V8 diff, const TableRegisters<D8>& t) {
  const int n = kChunks > 0 ? kChunks : t.chunks;
  if (n == 0) return hn::Zero(d8);
  V8 index = hn::SaturatedAdd(diff, t.shifts[0]);
  V8 result = chunk_entries(t.tables[0], index);
  V8 sixteen = hn::Set(d8, 16);
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
  // Keeps the compiler from folding the chain back into one constant per
  // chunk.
  asm("" : "+v"(sixteen.raw));
#endif
  for (int j = 1; j < n; ++j) {
    index = hn::Sub(index, sixteen);
    result = hn::Max(result, chunk_entries(t.tables[j], index));
  }
  return result;
}

// 32-bit lane sums of one half of a block: weights and, in d and d_odd
// (the second accumulator of ReorderWidenMulAccumulate), weighted
// differences. Lane k of w[j] and d[j] belong to the same pixel.
struct HalfSums {
  V32 w[2], d[2], d_odd[2];
};

// The pixel of each 32-bit lane of HalfSums, per half and zip.
struct LaneMaps {
  HWY_ALIGN std::int32_t pixel[2][2][HWY_MAX_BYTES / 4];
  LaneMaps() {
    const D8 d8;
    const DU16 du16;
    const DU32 du32;
    const DI32 d32;
    const V8 iota = hn::Iota(d8, 0);
    const auto zero16 = hn::Zero(du16);
    const auto low = hn::Set(du16, 0xFF);
    const hn::Vec<DU16> halves[2] = {
        hn::And(hn::BitCast(du16, hn::InterleaveLower(d8, iota, iota)), low),
        hn::And(hn::BitCast(du16, hn::InterleaveUpper(d8, iota, iota)), low)};
    for (int h = 0; h < 2; ++h) {
      hn::Store(hn::BitCast(d32, hn::ZipLower(du32, halves[h], zero16)), d32, pixel[h][0]);
      hn::Store(hn::BitCast(d32, hn::ZipUpper(du32, halves[h], zero16)), d32, pixel[h][1]);
    }
  }
};

// Adds the steps [begin, end) of one half of the block at `base` to *sums;
// c holds the half's centres, interleaved as the terms are.
template <int kChunks, bool kUpper>
HWY_INLINE void add_half_sums(const unsigned char* base, const MirrorStep* steps, int begin,
                              int end, const TableRegisters<D8>& registers, V8 c, HalfSums* sums) {
  const D8 d8;
  const DI8 di8;
  const DU16 du16;
  const DI16 di16;
  const DI32 d32;
  const DU32 du32;
  const auto zero16 = hn::Zero(du16);
  V32 w0 = sums->w[0], w1 = sums->w[1], d0 = sums->d[0], d1 = sums->d[1];
  V32 e0 = sums->d_odd[0], e1 = sums->d_odd[1];
  // g (L+ + L-) and L+ d+ + L- d- of one pair, per 16-bit lane.
  auto pair = [&](std::ptrdiff_t offset, std::uint32_t g_bytes, hn::Vec<DI16>* w,
                  hn::Vec<DI16>* delta_sum) {
    const V8 plus = hn::LoadU(d8, base + offset);
    const V8 minus = hn::LoadU(d8, base - offset);
    const V8 v = interleave_half<kUpper>(d8, plus, minus);
    const V8 diff = hn::Or(hn::SaturatedSub(v, c), hn::SaturatedSub(c, v));
    const V8 sim = mirror_lookup<kChunks>(d8, diff, registers);
    // Exact where |v - c| < 127, the only terms that weigh anything.
    const auto delta = hn::BitCast(di8, hn::Sub(v, c));
    *w = pair_products(d8, sim, hn::BitCast(di8, hn::Set(du32, g_bytes)));
    *delta_sum = pair_products(d8, sim, delta);
  };
  for (int s = begin; s < end; ++s) {
    const MirrorStep& step = steps[s];
    hn::Vec<DI16> wa, da, wb, db;
    pair(step.offset[0], step.g_bytes[0], &wa, &da);
    pair(step.offset[1], step.g_bytes[1], &wb, &db);
    // Two pairs weigh at most 40000: still an unsigned 16-bit lane.
    const auto w = hn::Add(hn::BitCast(du16, wa), hn::BitCast(du16, wb));
    w0 = hn::Add(w0, hn::BitCast(d32, hn::ZipLower(du32, w, zero16)));
    w1 = hn::Add(w1, hn::BitCast(d32, hn::ZipUpper(du32, w, zero16)));
    const auto g = hn::BitCast(di16, hn::Set(du32, step.g_pair));
    d0 = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(di16, da, db), g, d0, e0);
    d1 = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(di16, da, db), g, d1, e1);
  }
  *sums = HalfSums{{w0, w1}, {d0, d1}, {e0, e1}};
}

template <bool kUpper>
HWY_INLINE V8 half_centres(const unsigned char* base) {
  const D8 d8;
  const V8 c = hn::LoadU(d8, base);
  return interleave_half<kUpper>(d8, c, c);
}

// 64-bit sums of `count` pixels from `centre`, for windows whose sums may
// pass 32 bits: the lanes are flushed every kPairsPerFlush steps.
template <int kChunks>
void mirror_sums_impl(const unsigned char* centre, int count, const MirrorStep* steps,
                      int step_count, const ChunkedTable& table, std::int64_t* weight_sums,
                      std::int64_t* delta_sums) {
  const D8 d8;
  const DI32 d32;
  const size_t lanes = hn::Lanes(d8);
  const size_t lanes32 = hn::Lanes(d32);
  const TableRegisters<D8> registers(d8, table);
  const LaneMaps maps;
  HWY_ALIGN std::int32_t lane_sums[HWY_MAX_BYTES / 4];
  std::int64_t block_w[HWY_MAX_BYTES], block_d[HWY_MAX_BYTES];
  for (int x0 = 0; x0 < count; x0 += static_cast<int>(lanes)) {
    const unsigned char* base = centre + x0;
    std::fill(block_w, block_w + lanes, 0);
    std::fill(block_d, block_d + lanes, 0);
    for_each_half([&](auto upper) {
      constexpr bool kUpper = decltype(upper)::value;
      const auto c = half_centres<kUpper>(base);
      for (int s0 = 0; s0 < step_count; s0 += kPairsPerFlush) {
        HalfSums sums;
        for (int k = 0; k < 2; ++k) sums.w[k] = sums.d[k] = sums.d_odd[k] = hn::Zero(d32);
        add_half_sums<kChunks, kUpper>(base, steps, s0, std::min(step_count, s0 + kPairsPerFlush),
                                       registers, c, &sums);
        for (int k = 0; k < 2; ++k) {
          const std::int32_t* pixel = maps.pixel[kUpper][k];
          hn::Store(sums.w[k], d32, lane_sums);
          for (size_t i = 0; i < lanes32; ++i) block_w[pixel[i]] += lane_sums[i];
          hn::Store(hn::RearrangeToOddPlusEven(sums.d[k], sums.d_odd[k]), d32, lane_sums);
          for (size_t i = 0; i < lanes32; ++i) block_d[pixel[i]] += lane_sums[i];
        }
      }
    });
    const int done = std::min(static_cast<int>(lanes), count - x0);
    std::copy(block_w, block_w + done, weight_sums + x0);
    std::copy(block_d, block_d + done, delta_sums + x0);
  }
}

void lane_quotients(const std::int32_t* delta_sums, const std::int32_t* weights,
                    const std::int32_t* centres, int count, bool in_floats, std::int32_t* out) {
  const DI32 d32;
  auto finish = [&](V32 e, V32 delta_sum, V32 c) {
    return in_floats ? finish_lanes<true>(e, delta_sum, c) : finish_lanes<false>(e, delta_sum, c);
  };
  const int lanes = static_cast<int>(hn::Lanes(d32));
  HWY_ALIGN std::int32_t tail[3][HWY_MAX_BYTES / 4];
  for (int i = 0; i < count; i += lanes) {
    const int n = std::min(lanes, count - i);
    if (n == lanes) {
      hn::StoreU(finish(hn::LoadU(d32, weights + i), hn::LoadU(d32, delta_sums + i),
                        hn::LoadU(d32, centres + i)),
                 d32, out + i);
      continue;
    }
    for (int k = 0; k < lanes; ++k) {
      tail[0][k] = k < n ? weights[i + k] : 1;
      tail[1][k] = k < n ? delta_sums[i + k] : 0;
      tail[2][k] = k < n ? centres[i + k] : 0;
    }
    hn::Store(finish(hn::Load(d32, tail[0]), hn::Load(d32, tail[1]), hn::Load(d32, tail[2])), d32,
              tail[0]);
    std::copy(tail[0], tail[0] + n, out + i);
  }
}

// The results of a block, 0 .. 255 in the lanes of r[2 half + zip], as
// bytes in pixel order. On x86 the interleavings work within 128-bit
// blocks, and packing two by two, block by block, undoes them.
HWY_INLINE V8 pack_results(const V32* r, const LaneMaps& maps) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  (void)maps;
  return V8{_mm512_packus_epi16(_mm512_packs_epi32(r[0].raw, r[1].raw),
                                _mm512_packs_epi32(r[2].raw, r[3].raw))};
#elif HWY_TARGET == HWY_AVX2
  (void)maps;
  return V8{_mm256_packus_epi16(_mm256_packs_epi32(r[0].raw, r[1].raw),
                                _mm256_packs_epi32(r[2].raw, r[3].raw))};
#elif HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
  (void)maps;
  return V8{
      _mm_packus_epi16(_mm_packs_epi32(r[0].raw, r[1].raw), _mm_packs_epi32(r[2].raw, r[3].raw))};
#else
  const D8 d8;
  const DI32 d32;
  HWY_ALIGN std::int32_t lane_values[HWY_MAX_BYTES / 4];
  HWY_ALIGN unsigned char bytes[HWY_MAX_BYTES];
  for (int k = 0; k < 4; ++k) {
    hn::Store(r[k], d32, lane_values);
    for (size_t i = 0; i < hn::Lanes(d32); ++i) {
      bytes[maps.pixel[k / 2][k % 2][i]] = static_cast<unsigned char>(lane_values[i]);
    }
  }
  return hn::Load(d8, bytes);
#endif
}

// Smooths `width` pixels from `centre` into `out`, for windows whose sums
// stay within 32-bit lanes: sums and results a block at a time, the median
// (pixel by pixel) only where a lane needs it.
template <int kChunks, bool kFloats>
void mirror_row_impl(const unsigned char* centre, int width, const MirrorStep* steps,
                     int step_count, const ChunkedTable& table, const LaneFinish& finish,
                     unsigned char* out) {
  const D8 d8;
  const DU16 du16;
  const DU32 du32;
  const DI32 d32;
  const size_t lanes = hn::Lanes(d8);
  const size_t lanes32 = hn::Lanes(d32);
  const TableRegisters<D8> registers(d8, table);
  const LaneMaps maps;
  const V32 added = hn::Set(d32, finish.added_weight);
  // E < above_median takes the median; E is never negative.
  const V32 above_median = hn::Set(
      d32, finish.exclude_centre ? static_cast<std::int32_t>(finish.window->median_limit + 1) : 0);
  HWY_ALIGN unsigned char block[HWY_MAX_BYTES];
  HWY_ALIGN std::int32_t weights[4][HWY_MAX_BYTES / 4];
  for (int x0 = 0; x0 < width; x0 += static_cast<int>(lanes)) {
    const unsigned char* base = centre + x0;
    V32 results[4];
    bool median = false;
    for_each_half([&](auto upper) {
      constexpr bool kUpper = decltype(upper)::value;
      HalfSums sums;
      for (int k = 0; k < 2; ++k) sums.w[k] = sums.d[k] = sums.d_odd[k] = hn::Zero(d32);
      add_half_sums<kChunks, kUpper>(base, steps, 0, step_count, registers,
                                     half_centres<kUpper>(base), &sums);
      const auto c16 =
          hn::BitCast(du16, interleave_half<kUpper>(d8, hn::LoadU(d8, base), hn::Zero(d8)));
      const V32 c[2] = {hn::BitCast(d32, hn::ZipLower(du32, c16, hn::Zero(du16))),
                        hn::BitCast(d32, hn::ZipUpper(du32, c16, hn::Zero(du16)))};
      for (int k = 0; k < 2; ++k) {
        const V32 e = hn::Add(sums.w[k], added);
        results[2 * kUpper + k] =
            finish_lanes<kFloats>(e, hn::RearrangeToOddPlusEven(sums.d[k], sums.d_odd[k]), c[k]);
        if (!hn::AllFalse(d32, hn::Gt(above_median, e))) median = true;
        hn::Store(e, d32, weights[2 * kUpper + k]);
      }
    });
    const V8 bytes = pack_results(results, maps);
    const int done = std::min(static_cast<int>(lanes), width - x0);
    if (!median && done == static_cast<int>(lanes)) {
      hn::StoreU(bytes, d8, out + x0);
      continue;
    }
    hn::Store(bytes, d8, block);
    if (median) {
      const std::int32_t limit = hn::GetLane(above_median);
      for (int k = 0; k < 4; ++k) {
        for (size_t i = 0; i < lanes32; ++i) {
          const int x = maps.pixel[k / 2][k % 2][i];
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

void mirror_sums(const unsigned char* centre, int count, const MirrorStep* steps, int step_count,
                 const ChunkedTable& table, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  with_chunk_count(table.chunks, [&](auto chunks) {
    mirror_sums_impl<decltype(chunks)::value>(centre, count, steps, step_count, table, weight_sums,
                                              delta_sums);
  });
}

void mirror_row(const unsigned char* centre, int width, const MirrorStep* steps, int step_count,
                const ChunkedTable& table, const LaneFinish& finish, unsigned char* out) {
  with_chunk_count(table.chunks, [&](auto chunks) {
    constexpr int kChunks = decltype(chunks)::value;
    if (finish.in_floats) {
      mirror_row_impl<kChunks, true>(centre, width, steps, step_count, table, finish, out);
    } else {
      mirror_row_impl<kChunks, false>(centre, width, steps, step_count, table, finish, out);
    }
  });
}

void window_sums(const unsigned char* centre, int count, const PairTerm* pairs, int pair_count,
                 const ChunkedTable& table, std::int64_t* weight_sums,
                 std::int64_t* brightness_sums) {
  with_chunk_count(table.chunks, [&](auto chunks) {
    window_sums_impl<decltype(chunks)::value>(centre, count, pairs, pair_count, table, weight_sums,
                                              brightness_sums);
  });
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(window_sums);
HWY_EXPORT(mirror_sums);
HWY_EXPORT(mirror_row);
HWY_EXPORT(lane_quotients);

void finish_quotients(const std::int32_t* delta_sums, const std::int32_t* weights,
                      const std::int32_t* centres, int count, bool in_floats, std::int32_t* out) {
  HWY_DYNAMIC_DISPATCH(lane_quotients)(delta_sums, weights, centres, count, in_floats, out);
}

namespace {

int count_terms(const Window& window) {
  int n = 0;
  for (int r = 0; r < window.row_count; ++r) n += window.rows[r].length;
  return n;
}

bool build_pairs(const Window& window, RowPlan* plan) {
  const int n = count_terms(window);
  plan->pairs.reset(new (std::nothrow) PairTerm[n + 1]);
  if (!plan->pairs) return false;
  int count = 0;
  for (int r = 0; r < window.row_count; ++r) {
    if (!planning_goes_on(plan)) return false;
    const WindowRow& row = window.rows[r];
    for (int k = 0; k < row.length; k += 2) {
      const std::uint32_t g0 = row.weights[k];
      const std::uint32_t g1 = k + 1 < row.length ? row.weights[k + 1] : 0;
      if (g0 == 0 && g1 == 0) continue;
      plan->pairs[count++] = {row.offset + k, g0 | g1 << 16};
    }
  }
  plan->pair_count = count;
  return true;
}

// The window as pairs of terms at +o and -o of equal weight, two by two,
// the weight of the centre, and whether the mirror kernel may finish its
// pixels in 32-bit lanes. False when out of memory or stopped; a window
// that is not point symmetric leaves step_count at -1.
bool build_mirror_steps(const Window& window, const unsigned char* lut, RowPlan* plan) {
  plan->step_count = -1;
  int pairs = 0;
  std::int64_t g_sum = 0;
  MirrorHalves found = count_mirror_pairs(window, plan, &pairs, &g_sum);
  if (found == MirrorHalves::kFound) {
    plan->steps.reset(new (std::nothrow) MirrorStep[pairs / 2 + 1]);
    if (!plan->steps) return false;
    MirrorPair first{0, 0};
    found = visit_mirror_halves(window, plan, pairs, [&](int i, const MirrorPair& half) {
      if (i % 2 == 0) first = half;
      // An odd count leaves the last step's second pair empty.
      const MirrorPair second = i % 2 == 1 ? half : MirrorPair{0, 0};
      const std::uint32_t ga = static_cast<std::uint32_t>(first.g),
                          gb = static_cast<std::uint32_t>(second.g);
      plan->steps[i / 2] = {
          {first.offset, second.offset}, {ga * 0x01010101u, gb * 0x01010101u}, ga | gb << 16};
    });
  }
  if (found == MirrorHalves::kFailed) return false;
  if (found == MirrorHalves::kNotSymmetric) return true;
  plan->step_count = (pairs + 1) / 2;
  // Every lane sum is at most 126 x 100 x (sum of g) in magnitude (weights
  // 100 x the sum of g): within 32 bits, lanes need no flush.
  choose_lane_finish(plan, window, lut, g_sum, g_sum * 12700);
  return true;
}

}  // namespace

void plan_rows(RowPlan* plan, const Window& window, const unsigned char* lut) {
  plan->window = &window;
  plan->lut = lut;
  plan->kernel = RowKernel::kScalar;
  if (window.scalar_only || !prepare_chunks(lut, &plan->table)) return;
  if (!build_mirror_steps(window, lut, plan)) return;
  // A signed byte difference is exact wherever the table is not 0.
  if (plan->table.first_zero <= 127 && plan->step_count >= 0) {
    plan->kernel = RowKernel::kMirror;
  } else if (build_pairs(window, plan)) {
    plan->kernel = RowKernel::kPairs;
  }
}

namespace {

// Pixels whose sums are held at a time.
constexpr int kSpan = 256;

}  // namespace

void smooth_row(const RowPlan& plan, const unsigned char* centre, int width, bool exclude_centre,
                unsigned char* out) {
  const Window& window = *plan.window;
  if (plan.kernel == RowKernel::kScalar) {
    smooth_row_plain(centre, width, window, plan.lut, exclude_centre, out);
    return;
  }
  const bool mirror = plan.kernel == RowKernel::kMirror;
  const std::int64_t centre_w = static_cast<std::int64_t>(plan.centre_g) * plan.lut[0];
  if (mirror && plan.finish_in_lanes) {
    const LaneFinish finish{&window, exclude_centre ? 0 : static_cast<std::int32_t>(centre_w),
                            exclude_centre, plan.quotients_in_floats};
    HWY_DYNAMIC_DISPATCH(mirror_row)
    (centre, width, plan.steps.get(), plan.step_count, plan.table, finish, out);
    return;
  }
  std::int64_t weight_sums[kSpan], other_sums[kSpan];
  for (int x0 = 0; x0 < width; x0 += kSpan) {
    const int count = std::min(kSpan, width - x0);
    const unsigned char* start = centre + x0;
    if (mirror) {
      HWY_DYNAMIC_DISPATCH(mirror_sums)
      (start, count, plan.steps.get(), plan.step_count, plan.table, weight_sums, other_sums);
      for (int i = 0; i < count; ++i) {
        // The mirror kernel leaves out the centre and sums weighted
        // differences from it.
        const std::int64_t w = weight_sums[i] + centre_w;
        out[x0 + i] =
            finish_pixel(start + i, w, other_sums[i] + w * start[i], window, exclude_centre);
      }
    } else {
      HWY_DYNAMIC_DISPATCH(window_sums)
      (start, count, plan.pairs.get(), plan.pair_count, plan.table, weight_sums, other_sums);
      for (int i = 0; i < count; ++i) {
        out[x0 + i] =
            finish_pixel(start + i, weight_sums[i], other_sums[i], window, exclude_centre);
      }
    }
  }
}

}  // namespace drovel
#endif  // HWY_ONCE
