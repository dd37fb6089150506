// The per-pixel loop of every smoothing path: similarity-weighted mean over
// the window, with the centre left out and the median fallback on request.
//
// The window sums are computed by a vector kernel, compiled once per
// instruction set and chosen at run time. It works on output pixels in
// even/odd phases so that one unaligned load of N bytes holds, for N/2
// pixels, the two neighbours of a pair of adjacent window columns side by
// side; one 16 x 16 -> 32 bit multiply-add per lane pair then covers both
// terms. The table lookup is exact because the table is symmetric and never
// grows with |d| (checked per row; other tables take the plain loop).
#include <algorithm>
#include <cstring>
#include <vector>

#include "smoothing/window.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smoothing/smoothing_kernel.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#ifndef DROVEL_SMOOTHING_KERNEL_SHARED
#define DROVEL_SMOOTHING_KERNEL_SHARED
namespace drovel {
namespace {

// Two adjacent window columns with their spatial weights, g0 in the low and
// g1 in the high half of `weights`.
struct PairTerm {
  std::ptrdiff_t offset;
  std::uint32_t weights;
};

// Pairs between flushes of the 32-bit partial sums into 64 bits. Per pair a
// lane gains at most 2 x 100 x 100 x 255 = 5.1e6, so 400 pairs stay below
// 2^31.
constexpr int kPairsPerFlush = 400;

// The table in 16-byte chunks up to its first zero entry.
struct ChunkedTable {
  alignas(16) unsigned char bytes[256];
  int chunks;
};

// True when the vector lookup reproduces the table: symmetric, never
// growing with |d|, entries at most 100.
bool prepare_chunks(const unsigned char* lut, ChunkedTable* table) {
  int first_zero = 256;
  for (int d = 0; d < 256; ++d) {
    const int v = lut[d];
    if (v > 100 || lut[-d] != v || (d > 0 && v > lut[d - 1])) return false;
    if (v == 0 && first_zero == 256) first_zero = d;
  }
  table->chunks = (first_zero + 15) / 16;
  for (int d = 0; d < 256; ++d) table->bytes[d] = lut[d];
  return true;
}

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
      const std::int64_t w0 = (pairs[p].weights & 0xFFFF) * table.bytes[c > v[0] ? c - v[0] : v[0] - c];
      const std::int64_t w1 = (pairs[p].weights >> 16) * table.bytes[c > v[1] ? c - v[1] : v[1] - c];
      w_sum += w0 + w1;
      b_sum += w0 * v[0] + w1 * v[1];
    }
    weight_sums[x] = w_sum;
    brightness_sums[x] = b_sum;
  }
}
#else
using D8 = hn::ScalableTag<std::uint8_t>;
using V8 = hn::Vec<D8>;

// Entry |d| of the table for every byte of `diff`. Chunk j answers exactly
// for d in [16j, 16j + 16), 0 above it, and an entry of a larger |d| below
// it, which the monotone table makes no larger than the true one: the
// maximum over the chunks is exact.
template <int kChunks>
HWY_INLINE V8 lookup(D8 d8, V8 diff, const V8* tables, const V8* shifts, int chunks) {
  const int n = kChunks > 0 ? kChunks : chunks;
  V8 result = hn::Zero(d8);
  for (int j = 0; j < n; ++j) {
    const V8 index = j < 8 ? hn::SaturatedAdd(diff, shifts[j]) : hn::SaturatedSub(diff, shifts[j]);
    result = hn::Max(result, hn::TableLookupBytesOr0(tables[j], index));
  }
  return result;
}

// 64-bit weight and weighted brightness sums of `count` pixels starting at
// `centre`.
template <int kChunks>
void window_sums_impl(const unsigned char* centre, int count, const PairTerm* pairs,
                      int pair_count, const ChunkedTable& table, std::int64_t* weight_sums,
                      std::int64_t* brightness_sums) {
  const D8 d8;
  const hn::Repartition<std::uint16_t, D8> d16;
  const hn::Repartition<std::int16_t, D8> di16;
  const hn::Repartition<std::int32_t, D8> d32;
  const size_t lanes = hn::Lanes(d8);
  const size_t lanes32 = hn::Lanes(d32);

  V8 tables[16], shifts[16];
  for (int j = 0; j < table.chunks; ++j) {
    tables[j] = hn::LoadDup128(d8, table.bytes + 16 * j);
    shifts[j] = hn::Set(d8, static_cast<std::uint8_t>(j < 8 ? 0x70 - 16 * j : 16 * j - 0x70));
  }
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
      auto w_lo = hn::Zero(d32), w_lo1 = hn::Zero(d32), w_hi = hn::Zero(d32), w_hi1 = hn::Zero(d32);
      auto b_lo = hn::Zero(d32), b_lo1 = hn::Zero(d32), b_hi = hn::Zero(d32), b_hi1 = hn::Zero(d32);
      auto flush = [&]() {
        const auto sums = {hn::RearrangeToOddPlusEven(w_lo, w_lo1), hn::RearrangeToOddPlusEven(w_hi, w_hi1),
                           hn::RearrangeToOddPlusEven(b_lo, b_lo1), hn::RearrangeToOddPlusEven(b_hi, b_hi1)};
        int which = 0;
        for (const auto& s : sums) {
          hn::Store(s, d32, lane_sums);
          const std::uint16_t* map = (which & 1) ? map_upper : map_lower;
          std::int64_t* target = which < 2 ? block_w : block_b;
          for (size_t i = 0; i < lanes32; ++i) target[map[2 * i] + phase] += lane_sums[i];
          ++which;
        }
        w_lo = w_lo1 = w_hi = w_hi1 = b_lo = b_lo1 = b_hi = b_hi1 = hn::Zero(d32);
      };
      int since_flush = 0;
      for (int p = 0; p < pair_count; ++p) {
        const V8 v = hn::LoadU(d8, base + pairs[p].offset);
        const V8 diff = hn::Or(hn::SaturatedSub(c, v), hn::SaturatedSub(v, c));
        const V8 sim = lookup<kChunks>(d8, diff, tables, shifts, table.chunks);
        const auto g = hn::BitCast(di16, hn::Set(d32, static_cast<std::int32_t>(pairs[p].weights)));
        const auto sim_lo = hn::BitCast(di16, hn::ZipLower(d16, sim, zero8));
        const auto sim_hi = hn::BitCast(di16, hn::ZipUpper(d16, sim, zero8));
        // g v is at most 25500 and fits a signed 16-bit lane.
        const auto gv_lo = hn::BitCast(di16, hn::Mul(hn::ZipLower(d16, v, zero8), hn::BitCast(d16, g)));
        const auto gv_hi = hn::BitCast(di16, hn::Mul(hn::ZipUpper(d16, v, zero8), hn::BitCast(d16, g)));
        w_lo = hn::ReorderWidenMulAccumulate(d32, sim_lo, g, w_lo, w_lo1);
        w_hi = hn::ReorderWidenMulAccumulate(d32, sim_hi, g, w_hi, w_hi1);
        b_lo = hn::ReorderWidenMulAccumulate(d32, sim_lo, gv_lo, b_lo, b_lo1);
        b_hi = hn::ReorderWidenMulAccumulate(d32, sim_hi, gv_hi, b_hi, b_hi1);
        if (++since_flush == kPairsPerFlush) {
          flush();
          since_flush = 0;
        }
      }
      flush();
    }
    const int done = std::min(static_cast<int>(lanes), count - x0);
    std::copy(block_w, block_w + done, weight_sums + x0);
    std::copy(block_b, block_b + done, brightness_sums + x0);
  }
}

void window_sums(const unsigned char* centre, int count, const PairTerm* pairs, int pair_count,
                 const ChunkedTable& table, std::int64_t* weight_sums,
                 std::int64_t* brightness_sums) {
  switch (table.chunks) {
    case 1:
      return window_sums_impl<1>(centre, count, pairs, pair_count, table, weight_sums, brightness_sums);
    case 2:
      return window_sums_impl<2>(centre, count, pairs, pair_count, table, weight_sums, brightness_sums);
    case 3:
      return window_sums_impl<3>(centre, count, pairs, pair_count, table, weight_sums, brightness_sums);
    case 4:
      return window_sums_impl<4>(centre, count, pairs, pair_count, table, weight_sums, brightness_sums);
    default:
      return window_sums_impl<0>(centre, count, pairs, pair_count, table, weight_sums, brightness_sums);
  }
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(window_sums);

unsigned char median_at(const unsigned char* centre, const std::ptrdiff_t* offsets, int n) {
  unsigned char values[26];
  for (int i = 0; i < n; ++i) values[i] = centre[offsets[i]];
  std::sort(values, values + n);
  return static_cast<unsigned char>((values[n / 2 - 1] + values[n / 2]) / 2);
}

namespace {

// Both operands are never negative; 32-bit division is much cheaper where
// they fit.
inline int quotient(std::int64_t dividend, std::int64_t divisor) {
  if (static_cast<std::uint64_t>(dividend) <= UINT32_MAX &&
      static_cast<std::uint64_t>(divisor) <= UINT32_MAX) {
    return static_cast<int>(static_cast<std::uint32_t>(dividend) /
                            static_cast<std::uint32_t>(divisor));
  }
  return static_cast<int>(dividend / divisor);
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

std::vector<PairTerm> pair_terms(const Window& window) {
  std::vector<PairTerm> pairs;
  for (int r = 0; r < window.row_count; ++r) {
    const WindowRow& row = window.rows[r];
    for (int k = 0; k < row.length; k += 2) {
      const std::uint32_t g0 = row.weights[k];
      const std::uint32_t g1 = k + 1 < row.length ? row.weights[k + 1] : 0;
      if (g0 == 0 && g1 == 0) continue;
      pairs.push_back({row.offset + k, g0 | g1 << 16});
    }
  }
  return pairs;
}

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

void smooth_row(const unsigned char* centre, int width, const Window& window,
                const unsigned char* lut, bool exclude_centre, unsigned char* out) {
  ChunkedTable table;
  if (window.scalar_only || !prepare_chunks(lut, &table)) {
    smooth_row_scalar(centre, width, window, lut, exclude_centre, out);
    return;
  }
  const std::vector<PairTerm> pairs = pair_terms(window);
  std::int64_t weight_sums[kSpan], brightness_sums[kSpan];
  for (int x0 = 0; x0 < width; x0 += kSpan) {
    const int count = std::min(kSpan, width - x0);
    HWY_DYNAMIC_DISPATCH(window_sums)(centre + x0, count, pairs.data(),
                                      static_cast<int>(pairs.size()), table, weight_sums,
                                      brightness_sums);
    for (int i = 0; i < count; ++i) {
      out[x0 + i] = finish_pixel(centre + x0 + i, weight_sums[i], brightness_sums[i], window,
                                 exclude_centre);
    }
  }
}

}  // namespace drovel
#endif  // HWY_ONCE
