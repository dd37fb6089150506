// The vector kernel of the edge moments: per pixel, the 7 rows of its 7x7
// window as 8-byte rows side by side in a few vectors, the weights of all
// members by one exact table lookup per vector, then the five sums as
// multiply-adds of the weights with fixed multiplier grids, added across
// the lanes in 16 bits.
#include "edges/moments_kernel.h"

#include <algorithm>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edges/moments_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/byte_pairs-inl.h"
#include "common/table_lookup-inl.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR || HWY_HAVE_SCALABLE
int disc_moment_sums(const unsigned char*, std::ptrdiff_t, const int*, int, const ChunkedTable&,
                     std::int16_t (*)[kMomentLanes]) {
  return 0;  // the caller's plain moments do it all
}
#else
// The multipliers of the five moments over the window laid out as the
// vectors hold it: row dy = -3..3 at bytes 8 (dy + 3) .. 8 (dy + 3) + 7,
// dx = -3..4 across them, and an eighth row after them. Members outside
// the mask, the centre, column +4 and the eighth row weigh nothing.
struct MultiplierGrids {
  alignas(64) std::int8_t grid[5][64] = {};
  constexpr MultiplierGrids() {
    constexpr int kHalfRow[7] = {1, 2, 3, 3, 3, 2, 1};  // rows of 3, 5, 7, 7, 7, 5, 3
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -kHalfRow[dy + 3]; dx <= kHalfRow[dy + 3]; ++dx) {
        const int at = 8 * (dy + 3) + dx + 3;
        grid[kMomentX][at] = static_cast<std::int8_t>(dx);
        grid[kMomentY][at] = static_cast<std::int8_t>(dy);
        grid[kMomentXX][at] = static_cast<std::int8_t>(dx * dx);
        grid[kMomentYY][at] = static_cast<std::int8_t>(dy * dy);
        grid[kMomentXY][at] = static_cast<std::int8_t>(dx * dy);
      }
  }
};
constexpr MultiplierGrids kGrids;

// The 8 bytes at each of rows[0], rows[1], ... in turn, as many rows as
// the vector holds.
template <class D>
HWY_INLINE hn::Vec<D> window_rows(D d, const unsigned char* const* rows) {
  if constexpr (hn::MaxLanes(D()) == 8) {
    return hn::LoadU(d, rows[0]);
  } else {
    const hn::Half<D> dh;
    constexpr std::size_t kHalfRows = hn::MaxLanes(D()) / 16;
    return hn::Combine(d, window_rows(dh, rows + kHalfRows), window_rows(dh, rows));
  }
}

// The blocks of 16 bytes of v added into one.
template <class D>
HWY_INLINE hn::Vec<hn::Full128<std::int16_t> > added_blocks([[maybe_unused]] D d,
                                                               hn::Vec<D> v) {
  if constexpr (hn::MaxLanes(D()) == 8) {
    return v;
  } else {
    const hn::Half<D> dh;
    return added_blocks(dh, hn::Add(hn::LowerHalf(dh, v), hn::UpperHalf(dh, v)));
  }
}

// The totals of the lanes of s[0] .. s[4] in lanes 0 .. 4, 0 in lanes 5 to
// 7: each step interleaves two vectors of partial sums and adds the halves,
// so that each holds half as many partials of twice as many sums. The sums
// of a window, and so every partial, lie within 16 bits (the largest, the
// xx and yy moments, at most 108 times a weight of 100), so the adds
// never wrap.
template <class DI16>
HWY_INLINE hn::Vec<hn::Full128<std::int16_t> > lane_totals(DI16 di16, const hn::Vec<DI16>* s) {
  const hn::Repartition<std::int32_t, DI16> di32;
  const hn::Repartition<std::int64_t, DI16> di64;
  auto fold = [&](auto d, hn::Vec<DI16> a, hn::Vec<DI16> b) {
    const auto ad = hn::BitCast(d, a), bd = hn::BitCast(d, b);
    return hn::Add(hn::BitCast(di16, hn::InterleaveLower(d, ad, bd)),
                   hn::BitCast(di16, hn::InterleaveUpper(d, ad, bd)));
  };
  const auto zero = hn::Zero(di16);
  const auto four = fold(di32, fold(di16, s[0], s[1]), fold(di16, s[2], s[3]));
  const auto fifth = fold(di32, fold(di16, s[4], zero), zero);
  return added_blocks(di16, fold(di64, four, fifth));
}

template <int kChunks>
int sums_impl(const unsigned char* row, std::ptrdiff_t width, const int* columns, int count,
              const ChunkedTable& table, std::int16_t (*sums)[kMomentLanes]) {
  using D8 = hn::ScalableTag<std::uint8_t>;
  const D8 d8;
  const hn::Repartition<std::int8_t, D8> di8;
  const hn::Repartition<std::int16_t, D8> di16;
  const hn::Full128<std::int16_t> d16;
  constexpr int kLanes = static_cast<int>(hn::MaxLanes(D8()));
  static_assert(kLanes == 16 || kLanes == 32 || kLanes == 64, "whole rows of 8 bytes");
  constexpr int kRowsPerVector = kLanes / 8, kVectors = 8 / kRowsPerVector;
  const TableRegisters<D8> registers(d8, table);
  for (int k = 0; k < count; ++k) {
    const unsigned char* centre = row + columns[k];
    // The eighth row is the seventh again: its multipliers are 0.
    const unsigned char* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = centre + (std::min(r, 6) - 3) * width - 3;
    const auto c = hn::Set(d8, centre[0]);
    hn::Vec<decltype(di16)> s[5];
    for (int v = 0; v < kVectors; ++v) {
      const auto p = window_rows(d8, rows + v * kRowsPerVector);
      // Entries of at most 100 times multipliers of at most 9, two to a
      // lane: within 16 bits, so the multiply-add never saturates.
      const auto w =
          lookup<kChunks>(d8, hn::Or(hn::SaturatedSub(c, p), hn::SaturatedSub(p, c)), registers);
      for (int m = 0; m < 5; ++m) {
        const auto product = pair_products(d8, w, hn::Load(di8, kGrids.grid[m] + v * kLanes));
        s[m] = v == 0 ? product : hn::Add(s[m], product);
      }
    }
    hn::StoreU(lane_totals(di16, s), d16, sums[k]);
  }
  return count;
}

int disc_moment_sums(const unsigned char* row, std::ptrdiff_t width, const int* columns, int count,
                     const ChunkedTable& table, std::int16_t (*sums)[kMomentLanes]) {
  int done = 0;
  with_chunk_count(table.chunks, [&](auto chunks) {
    done = sums_impl<decltype(chunks)::value>(row, width, columns, count, table, sums);
  });
  return done;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(disc_moment_sums);

int disc_moment_sums(const unsigned char* row, std::ptrdiff_t width, const int* columns, int count,
                     const ChunkedTable& table, std::int16_t (*sums)[kMomentLanes]) {
  return HWY_DYNAMIC_DISPATCH(disc_moment_sums)(row, width, columns, count, table, sums);
}

}  // namespace drovel
#endif
