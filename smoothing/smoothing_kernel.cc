// The per-pixel loop of every smoothing path: similarity-weighted mean over
// the window, with the centre left out and the median fallback on request.
//
// The window sums come from vector kernels, compiled once per instruction
// set and chosen at run time; the per-pixel result is then formed as by the
// plain loop. Two kernels, both exact in integers:
// - mirror_sums, for point-symmetric windows (all masks built here) and
//   tables whose first zero entry lies below 127 (brightness thresholds up
//   to about 59): one lookup per pair of terms at +o and -o.
// - window_sums, for every other table: pairs of adjacent window columns
//   for even and odd output pixels, one 16 x 16 -> 32 bit multiply-add per
//   lane pair.
// The table lookup runs on 16-byte chunks of the table held in registers;
// it is exact because the table is symmetric and never grows with |d|, which
// is checked once per call (other tables take the plain loop).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "smoothing/window.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smoothing/smoothing_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/table_lookup-inl.h"
// clang-format on

#ifndef DROVEL_SMOOTHING_KERNEL_SHARED
#define DROVEL_SMOOTHING_KERNEL_SHARED
namespace drovel {
namespace {

// Pairs between flushes of the 32-bit partial sums into 64 bits. Per pair
// (or per two mirror pairs) a lane gains at most 2 x 100 x 100 x 255 =
// 5.1e6, so 400 stay below 2^31.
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

void mirror_sums(const unsigned char* centre, int count, const MirrorPair* pairs, int pair_count,
                 const ChunkedTable& table, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  for (int x = 0; x < count; ++x) {
    const int c = centre[x];
    std::int64_t w_sum = 0, d_sum = 0;
    for (int p = 0; p < pair_count; ++p) {
      const int v0 = centre[x + pairs[p].offset], v1 = centre[x - pairs[p].offset];
      const std::int64_t l0 = table.bytes[c > v0 ? c - v0 : v0 - c];
      const std::int64_t l1 = table.bytes[c > v1 ? c - v1 : v1 - c];
      w_sum += pairs[p].g * (l0 + l1);
      d_sum += pairs[p].g * (l0 * (v0 - c) + l1 * (v1 - c));
    }
    weight_sums[x] = w_sum;
    delta_sums[x] = d_sum;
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

// a[2i] b[2i] + a[2i+1] b[2i+1] per 16-bit lane, a unsigned and b signed
// bytes; callers keep the sums within 16 bits.
template <class D8T>
HWY_INLINE hn::Vec<hn::Repartition<std::int16_t, D8T> > pair_products(
    D8T d8, hn::Vec<D8T> a, hn::Vec<hn::Repartition<std::int8_t, D8T> > b) {
  const hn::Repartition<std::int16_t, D8T> di16;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  (void)d8;
  return hn::Vec<decltype(di16)>{_mm512_maddubs_epi16(a.raw, b.raw)};
#elif HWY_TARGET == HWY_AVX2
  (void)d8;
  return hn::Vec<decltype(di16)>{_mm256_maddubs_epi16(a.raw, b.raw)};
#elif HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
  (void)d8;
  return hn::Vec<decltype(di16)>{_mm_maddubs_epi16(a.raw, b.raw)};
#else
  const hn::Repartition<std::uint16_t, D8T> du16;
  const auto a16 = hn::BitCast(du16, a);
  const auto b16 = hn::BitCast(di16, b);
  const auto a_even = hn::BitCast(di16, hn::And(a16, hn::Set(du16, 0xFF)));
  const auto a_odd = hn::BitCast(di16, hn::ShiftRight<8>(a16));
  const auto b_even = hn::ShiftRight<8>(hn::ShiftLeft<8>(b16));
  const auto b_odd = hn::ShiftRight<8>(b16);
  (void)d8;
  return hn::Add(hn::Mul(a_even, b_even), hn::Mul(a_odd, b_odd));
#endif
}

// For tables whose first zero lies below 127 and windows that are point
// symmetric. The bytes of the terms at +o and -o are interleaved, so that
// one signed byte difference d = v - c (saturated, exact wherever the table
// is not 0) and one lookup serve both, and
//   weight sums  S_w = sum g (L(+o) + L(-o)),
//   delta sums   S_d = sum g (L(+o) d(+o) + L(-o) d(-o))
// come from unsigned x signed byte multiply-adds; the weighted brightness
// sum is then c S_w + S_d. Two pairs of different g share one 16 x 16 bit
// multiply-add into 32 bits.
template <int kChunks>
void mirror_sums_impl(const unsigned char* centre, int count, const MirrorPair* pairs,
                      int pair_count, const ChunkedTable& table, std::int64_t* weight_sums,
                      std::int64_t* delta_sums) {
  const D8 d8;
  const hn::Repartition<std::int8_t, D8> di8;
  const hn::Repartition<std::uint16_t, D8> d16;
  const hn::Repartition<std::int16_t, D8> di16;
  const hn::Repartition<std::int32_t, D8> d32;
  const size_t lanes = hn::Lanes(d8);
  const size_t lanes32 = hn::Lanes(d32);

  const TableRegisters<D8> registers(d8, table);
  const V8 bias = hn::Set(d8, 0x80);
  const auto zero16 = hn::Zero(di16);

  // Pixel of each 32-bit lane, for the four interleavings of a block.
  HWY_ALIGN std::uint16_t maps[4][HWY_MAX_BYTES / 2];
  {
    const V8 iota = hn::Iota(d8, 0);
    const auto lo =
        hn::And(hn::BitCast(d16, hn::InterleaveLower(d8, iota, iota)), hn::Set(d16, 0xFF));
    const auto hi =
        hn::And(hn::BitCast(d16, hn::InterleaveUpper(d8, iota, iota)), hn::Set(d16, 0xFF));
    hn::Store(hn::InterleaveLower(d16, lo, lo), d16, maps[0]);
    hn::Store(hn::InterleaveUpper(d16, lo, lo), d16, maps[1]);
    hn::Store(hn::InterleaveLower(d16, hi, hi), d16, maps[2]);
    hn::Store(hn::InterleaveUpper(d16, hi, hi), d16, maps[3]);
  }
  HWY_ALIGN std::int32_t lane_sums[HWY_MAX_BYTES / 4];
  std::int64_t block_w[HWY_MAX_BYTES], block_d[HWY_MAX_BYTES];

  // The sums of one pair for the lower and upper halves of a block: g times
  // the two weights (at most 20000), and the two weighted differences.
  struct PairSums {
    hn::Vec<decltype(di16)> w_lo, w_hi, d_lo, d_hi;
  };
  const auto zero16u = hn::Zero(d16);

  for (int x0 = 0; x0 < count; x0 += static_cast<int>(lanes)) {
    const unsigned char* base = centre + x0;
    const V8 c = hn::Xor(hn::LoadU(d8, base), bias);
    const auto c_lo = hn::BitCast(di8, hn::InterleaveLower(d8, c, c));
    const auto c_hi = hn::BitCast(di8, hn::InterleaveUpper(d8, c, c));
    auto pair_sums = [&](const MirrorPair& pair) {
      const V8 plus = hn::Xor(hn::LoadU(d8, base + pair.offset), bias);
      const V8 minus = hn::Xor(hn::LoadU(d8, base - pair.offset), bias);
      const auto delta_lo =
          hn::SaturatedSub(hn::BitCast(di8, hn::InterleaveLower(d8, plus, minus)), c_lo);
      const auto delta_hi =
          hn::SaturatedSub(hn::BitCast(di8, hn::InterleaveUpper(d8, plus, minus)), c_hi);
      const V8 sim_lo = lookup<kChunks>(d8, hn::BitCast(d8, hn::Abs(delta_lo)), registers);
      const V8 sim_hi = lookup<kChunks>(d8, hn::BitCast(d8, hn::Abs(delta_hi)), registers);
      const auto g = hn::Set(di8, static_cast<std::int8_t>(pair.g));
      return PairSums{pair_products(d8, sim_lo, g), pair_products(d8, sim_hi, g),
                      pair_products(d8, sim_lo, delta_lo), pair_products(d8, sim_hi, delta_hi)};
    };
    std::fill(block_w, block_w + lanes, 0);
    std::fill(block_d, block_d + lanes, 0);
    for (int q0 = 0; q0 < pair_count; q0 += 2 * kPairsPerFlush) {
      const int q_end = std::min(pair_count, q0 + 2 * kPairsPerFlush);
      hn::Vec<decltype(d32)> w[4], dl[4], dl1[4];
      for (int k = 0; k < 4; ++k) w[k] = dl[k] = dl1[k] = hn::Zero(d32);
      for (int q = q0; q < q_end; q += 2) {
        const PairSums a = pair_sums(pairs[q]);
        const bool has_b = q + 1 < q_end;
        const PairSums b =
            has_b ? pair_sums(pairs[q + 1]) : PairSums{zero16, zero16, zero16, zero16};
        // Two pairs weigh at most 40000: still an unsigned 16-bit lane.
        const auto w_lo = hn::Add(hn::BitCast(d16, a.w_lo), hn::BitCast(d16, b.w_lo));
        const auto w_hi = hn::Add(hn::BitCast(d16, a.w_hi), hn::BitCast(d16, b.w_hi));
        w[0] = hn::Add(w[0], hn::BitCast(d32, hn::ZipLower(d32, w_lo, zero16u)));
        w[1] = hn::Add(w[1], hn::BitCast(d32, hn::ZipUpper(d32, w_lo, zero16u)));
        w[2] = hn::Add(w[2], hn::BitCast(d32, hn::ZipLower(d32, w_hi, zero16u)));
        w[3] = hn::Add(w[3], hn::BitCast(d32, hn::ZipUpper(d32, w_hi, zero16u)));
        const std::int32_t g_b = has_b ? pairs[q + 1].g : 0;
        const auto g = hn::BitCast(di16, hn::Set(d32, pairs[q].g | g_b << 16));
        dl[0] = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(di16, a.d_lo, b.d_lo), g,
                                              dl[0], dl1[0]);
        dl[1] = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(di16, a.d_lo, b.d_lo), g,
                                              dl[1], dl1[1]);
        dl[2] = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(di16, a.d_hi, b.d_hi), g,
                                              dl[2], dl1[2]);
        dl[3] = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(di16, a.d_hi, b.d_hi), g,
                                              dl[3], dl1[3]);
      }
      for (int k = 0; k < 4; ++k) {
        hn::Store(w[k], d32, lane_sums);
        for (size_t i = 0; i < lanes32; ++i) block_w[maps[k][2 * i]] += lane_sums[i];
        hn::Store(hn::RearrangeToOddPlusEven(dl[k], dl1[k]), d32, lane_sums);
        for (size_t i = 0; i < lanes32; ++i) block_d[maps[k][2 * i]] += lane_sums[i];
      }
    }
    const int done = std::min(static_cast<int>(lanes), count - x0);
    std::copy(block_w, block_w + done, weight_sums + x0);
    std::copy(block_d, block_d + done, delta_sums + x0);
  }
}

void mirror_sums(const unsigned char* centre, int count, const MirrorPair* pairs, int pair_count,
                 const ChunkedTable& table, std::int64_t* weight_sums, std::int64_t* delta_sums) {
  with_chunk_count(table.chunks, [&](auto chunks) {
    mirror_sums_impl<decltype(chunks)::value>(centre, count, pairs, pair_count, table, weight_sums,
                                              delta_sums);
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

namespace {

// Both operands are never negative and the quotient is below 256. For a
// divisor below 2^45 (and so a dividend below 255 * 2^45 < 2^53, exact in a
// double) the correctly rounded double quotient lies within 2^-45 of the
// exact one, closer than the distance 1/divisor > 2^-45 from any integer
// above it, so truncating it gives exactly the integer quotient, at a
// fraction of the cost of a 64-bit division. Larger sums, which only
// windows of billions of terms reach, divide as integers.
inline int quotient(std::int64_t dividend, std::int64_t divisor) {
  if (divisor >= (std::int64_t{1} << 45)) return static_cast<int>(dividend / divisor);
  return static_cast<int>(static_cast<double>(dividend) / static_cast<double>(divisor));
}

inline unsigned char finish_pixel(const unsigned char* pixel, std::int64_t weight_sum,
                                  std::int64_t brightness_sum, const Window& window,
                                  bool exclude_centre) {
  const int c = *pixel;
  if (!exclude_centre) {
    // An all-zero table leaves nothing to divide by; keep the pixel.
    return static_cast<unsigned char>(weight_sum == 0 ? c : quotient(brightness_sum, weight_sum));
  }
  const std::int64_t rest = weight_sum - window.centre_weight;
  if (rest <= window.median_limit) {
    return median_at(pixel, window.neighbours, window.neighbour_count);
  }
  return static_cast<unsigned char>(quotient(brightness_sum - window.centre_weight * c, rest));
}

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

// The window as pairs of terms at +o and -o of equal weight, and the weight
// of the centre. False when out of memory; a window that is not point
// symmetric leaves mirrored_count at -1.
bool build_mirror_pairs(const Window& window, RowPlan* plan) {
  const int n = count_terms(window);
  std::unique_ptr<MirrorPair[]> terms(new (std::nothrow) MirrorPair[n + 1]);
  plan->mirrored.reset(new (std::nothrow) MirrorPair[n / 2 + 1]);
  if (!terms || !plan->mirrored) return false;
  int t = 0;
  for (int r = 0; r < window.row_count; ++r) {
    const WindowRow& row = window.rows[r];
    for (int k = 0; k < row.length; ++k) {
      if (row.weights[k] != 0) terms[t++] = {row.offset + k, row.weights[k]};
    }
  }
  plan->mirrored_count = -1;
  if (t % 2 == 0 || terms[t / 2].offset != 0) return true;
  for (int i = 0; i < t / 2; ++i) {
    const MirrorPair& plus = terms[t - 1 - i];
    if (plus.offset != -terms[i].offset || plus.g != terms[i].g || plus.offset <= 0) return true;
    plan->mirrored[i] = plus;
  }
  plan->mirrored_count = t / 2;
  plan->centre_g = terms[t / 2].g;
  return true;
}

}  // namespace

void plan_rows(RowPlan* plan, const Window& window, const unsigned char* lut) {
  plan->window = &window;
  plan->lut = lut;
  plan->kernel = RowKernel::kScalar;
  if (window.scalar_only || !prepare_chunks(lut, &plan->table)) return;
  if (!build_mirror_pairs(window, plan)) return;
  // A saturated byte difference is exact wherever the table is not 0.
  if (plan->table.first_zero <= 127 && plan->mirrored_count >= 0) {
    plan->kernel = RowKernel::kMirror;
  } else if (build_pairs(window, plan)) {
    plan->kernel = RowKernel::kPairs;
  }
}

namespace {

// Pixels whose sums are held at a time.
constexpr int kSpan = 256;

}  // namespace

void smooth_row_scalar(const unsigned char* centre, int width, const Window& window,
                       const unsigned char* lut, bool exclude_centre, unsigned char* out) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* pixel = centre + x;
    const unsigned char* similarity = lut + *pixel;  // similarity[-v] is the entry at c - v
    std::int64_t weight_sum = 0, brightness_sum = 0;
    for (int r = 0; r < window.row_count; ++r) {
      const WindowRow& row = window.rows[r];
      const unsigned char* p = pixel + row.offset;
      for (int k = 0; k < row.length; ++k) {
        const int v = p[k];
        const std::int64_t w = row.weights[k] * similarity[-v];
        weight_sum += w;
        brightness_sum += w * v;
      }
    }
    out[x] = finish_pixel(pixel, weight_sum, brightness_sum, window, exclude_centre);
  }
}

void smooth_row(const RowPlan& plan, const unsigned char* centre, int width, bool exclude_centre,
                unsigned char* out) {
  const Window& window = *plan.window;
  if (plan.kernel == RowKernel::kScalar) {
    smooth_row_scalar(centre, width, window, plan.lut, exclude_centre, out);
    return;
  }
  std::int64_t weight_sums[kSpan], other_sums[kSpan];
  const bool mirror = plan.kernel == RowKernel::kMirror;
  const std::int64_t centre_w = static_cast<std::int64_t>(plan.centre_g) * plan.lut[0];
  for (int x0 = 0; x0 < width; x0 += kSpan) {
    const int count = std::min(kSpan, width - x0);
    const unsigned char* start = centre + x0;
    if (mirror) {
      HWY_DYNAMIC_DISPATCH(mirror_sums)
      (start, count, plan.mirrored.get(), plan.mirrored_count, plan.table, weight_sums, other_sums);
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
