// The vector kernel of the edge response: per member of the mask one load,
// one absolute difference and one exact table lookup for a whole vector of
// centres, summed in 16 bits (36 members of at most 100).
#include "edges/response_kernel.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edges/response_kernel.cc"
// Highway's re-inclusion needs this order.
// clang-format off
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/table_lookup-inl.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
int similarity_sums(const unsigned char*, const std::ptrdiff_t*, int, const ChunkedTable&, int, int,
                    std::uint16_t*) {
  return 0;  // the caller's plain loop does it all
}
int similarity_sums_u16(const std::uint16_t*, const std::ptrdiff_t*, int, const ChunkedTable&, int,
                        int, std::uint16_t*) {
  return 0;
}
int similarity_responses(const unsigned char*, const std::ptrdiff_t*, int, const ChunkedTable&, int,
                         int, int*, std::uint8_t*) {
  return 0;
}
#else
// Entries are never negative, so once the sums of the first members reach
// `limit` in every lane of a vector, they stay there: in quiet parts of an
// image the last members need no lookup. The earliest pair of members
// after which that can be, at most 100 a member, or all of them.
HWY_INLINE int members_before_check(int limit, int members) {
  const int needed = (std::max(limit, 0) + 99) / 100;
  return std::min(members, (needed + 1) / 2 * 2);
}

// 16-bit samples, for tables that are 0 from a difference of 255 on: the
// difference saturated at 255 indexes the byte chunks, two members to a
// lookup, one in each byte of a lane.
template <int kChunks>
int sums_u16_impl(const std::uint16_t* centre, const std::ptrdiff_t* offsets, int members,
                  const ChunkedTable& table, int count, int limit, std::uint16_t* sums) {
  using D16 = hn::ScalableTag<std::uint16_t>;
  using D8 = hn::Repartition<std::uint8_t, D16>;
  const D16 d16;
  const D8 d8;
  const int lanes = static_cast<int>(hn::Lanes(d16));
  const TableRegisters<D8> registers(d8, table);
  const auto max_index = hn::Set(d16, 255), low_byte = hn::Set(d16, 0xFF);
  const auto limits = hn::Set(d16, static_cast<std::uint16_t>(std::min(std::max(limit, 0), 65535)));
  const int check = members_before_check(limit, members);
  const int blocks = count / lanes;
  for (int b = 0; b < blocks; ++b) {
    const std::uint16_t* base = centre + b * lanes;
    const auto c = hn::LoadU(d16, base);
    auto sum = hn::Zero(d16);
    auto index_of = [&](int m) {
      const auto v = hn::LoadU(d16, base + offsets[m]);
      return hn::Min(hn::Or(hn::SaturatedSub(c, v), hn::SaturatedSub(v, c)), max_index);
    };
    // Two members share a lookup: one's index in the low byte of each lane,
    // the other's in the high byte (0 for an odd one out, whose entry is
    // dropped). 36 entries of at most 100 fit a 16-bit lane.
    for (int m = 0; m < members; m += 2) {
      if (m == check && hn::AllFalse(d16, hn::Lt(sum, limits))) break;
      const bool pair = m + 1 < members;
      const auto index =
          pair ? hn::Or(index_of(m), hn::ShiftLeft<8>(index_of(m + 1))) : index_of(m);
      const auto sim = hn::BitCast(d16, lookup<kChunks>(d8, hn::BitCast(d8, index), registers));
      const auto high = pair ? hn::ShiftRight<8>(sim) : hn::Zero(d16);
      sum = hn::Add(sum, hn::Add(hn::And(sim, low_byte), high));
    }
    hn::StoreU(sum, d16, sums + b * lanes);
  }
  return blocks * lanes;
}

int similarity_sums_u16(const std::uint16_t* centre, const std::ptrdiff_t* offsets, int members,
                        const ChunkedTable& table, int count, int limit, std::uint16_t* sums) {
  int summed = 0;
  with_chunk_count(table.chunks, [&](auto chunks) {
    summed =
        sums_u16_impl<decltype(chunks)::value>(centre, offsets, members, table, count, limit, sums);
  });
  return summed;
}

// The table's entries for mask members m and m + 1 (m alone when it is the
// last) of a vector of pixels with brightness c, added bytewise: two entries
// of at most 100 still fit a byte.
template <int kChunks, class D8>
HWY_INLINE hn::Vec<D8> member_pair_entries(D8 d8, const unsigned char* base, hn::Vec<D8> c,
                                           const std::ptrdiff_t* offsets, int m, int members,
                                           const TableRegisters<D8>& registers) {
  const auto entry = [&](int member) {
    const auto v = hn::LoadU(d8, base + offsets[member]);
    return lookup<kChunks>(d8, hn::Or(hn::SaturatedSub(c, v), hn::SaturatedSub(v, c)), registers);
  };
  return m + 1 < members ? hn::Add(entry(m), entry(m + 1)) : entry(m);
}

template <int kChunks>
int sums_impl(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
              const ChunkedTable& table, int count, std::uint16_t* sums) {
  using D8 = hn::ScalableTag<std::uint8_t>;
  const D8 d8;
  const hn::Repartition<std::uint16_t, D8> d16;
  const int lanes = static_cast<int>(hn::Lanes(d8));
  const TableRegisters<D8> registers(d8, table);
  const auto zero8 = hn::Zero(d8);
  // Which pixel each 16-bit lane of the two zips holds.
  HWY_ALIGN std::uint16_t map_lower[HWY_MAX_BYTES / 2], map_upper[HWY_MAX_BYTES / 2];
  const auto iota = hn::Iota(d8, 0);
  hn::Store(hn::ZipLower(d16, iota, zero8), d16, map_lower);
  hn::Store(hn::ZipUpper(d16, iota, zero8), d16, map_upper);
  HWY_ALIGN std::uint16_t lower[HWY_MAX_BYTES / 2], upper[HWY_MAX_BYTES / 2];
  const int blocks = count / lanes;
  for (int b = 0; b < blocks; ++b) {
    const unsigned char* base = centre + b * lanes;
    const auto c = hn::LoadU(d8, base);
    auto sum_lo = hn::Zero(d16), sum_hi = hn::Zero(d16);
    for (int m = 0; m < members; m += 2) {
      const auto pair = member_pair_entries<kChunks>(d8, base, c, offsets, m, members, registers);
      sum_lo = hn::Add(sum_lo, hn::ZipLower(d16, pair, zero8));
      sum_hi = hn::Add(sum_hi, hn::ZipUpper(d16, pair, zero8));
    }
    hn::Store(sum_lo, d16, lower);
    hn::Store(sum_hi, d16, upper);
    std::uint16_t* out = sums + b * lanes;
    const int half = lanes / 2;
    for (int i = 0; i < half; ++i) {
      out[map_lower[i]] = lower[i];
      out[map_upper[i]] = upper[i];
    }
  }
  return blocks * lanes;
}

// The responses themselves, and a bit per pixel for those that respond,
// straight from the sums in 16-bit lanes, in pixel order.
template <int kChunks>
int responses_impl(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                   const ChunkedTable& table, int count, int threshold, int* response,
                   std::uint8_t* flags) {
  using D8 = hn::ScalableTag<std::uint8_t>;
  const D8 d8;
  const hn::Repartition<std::uint16_t, D8> d16;
  const hn::Rebind<std::uint8_t, decltype(d16)> d8_half;
  const hn::Repartition<std::int32_t, D8> d32;
  const hn::Rebind<std::uint16_t, decltype(d32)> d16_half;
  const int lanes = static_cast<int>(hn::Lanes(d8));
  const int half = lanes / 2, quarter = lanes / 4;
  const TableRegisters<D8> registers(d8, table);
  // n = 100 + sum responds where n < threshold; the response is
  // max(threshold - n, 0). Sums never exceed 36 * 100.
  const auto top = hn::Set(d32, threshold - 100);
  const auto limit =
      hn::Set(d16, static_cast<std::uint16_t>(std::min(std::max(threshold - 100, 0), 65535)));
  const auto zero32 = hn::Zero(d32);
  // Widening by zips is cheaper, but leaves the pixels in the order of the
  // blocks of 16 bytes: put right for one or two blocks.
  const bool in_blocks = lanes == 16 || lanes == 32;
  const auto zero8 = hn::Zero(d8);
  // Once the first members' sums reach the limit in every lane, none of
  // the vector responds.
  const int check = members_before_check(threshold - 100, members);
  // Cheaper still, without a lookup: where every member of every lane lies
  // within `near` of its centre, each entry is at least the entry of
  // `near` (the table never grows with |d|), and that already makes the
  // area reach the threshold. Tried on a call's first vector and where the
  // vector before was quiet, since quiet vectors come together, and given
  // up at the first of its checks (every eight members) that fails: busy
  // vectors mostly fail the first.
  int near = -1;
  while (near < 255 && 100 + members * table.bytes[near + 1] >= threshold) ++near;
  const auto near_vector = hn::Set(d8, static_cast<std::uint8_t>(std::max(near, 0)));
  bool quiet_before = true;
  // Whether the members seen, between `low` and `high`, all lie within
  // `near` of the centres `c`.
  auto all_near = [&](hn::Vec<D8> c, hn::Vec<D8> low, hn::Vec<D8> high) {
    const auto farthest = hn::Max(hn::SaturatedSub(high, c), hn::SaturatedSub(c, low));
    return hn::AllTrue(d8, hn::Eq(hn::SaturatedSub(farthest, near_vector), zero8));
  };
  // A vector where no pixel responds.
  auto store_quiet = [&](int* out, std::uint8_t* bits) {
    for (int k = 0; k < lanes; k += quarter) hn::StoreU(zero32, d32, out + k);
    for (int k = 0; k < lanes / 8; ++k) bits[k] = 0;
  };
  const int blocks = count / lanes;
  for (int b = 0; b < blocks; ++b) {
    const unsigned char* base = centre + b * lanes;
    const auto c = hn::LoadU(d8, base);
    int* out = response + b * lanes;
    std::uint8_t* bits = flags + b * lanes / 8;
    if (near >= 0 && quiet_before) {
      auto low = c, high = c;
      int m = 0;
      for (; m + 4 <= members; m += 4) {
        if (m % 8 == 0 && m > 0 && !all_near(c, low, high)) break;
        for (int k = m; k < m + 4; ++k) {
          const auto v = hn::LoadU(d8, base + offsets[k]);
          low = hn::Min(low, v);
          high = hn::Max(high, v);
        }
      }
      // Members past the last four, where the loop above ran to its end.
      for (; m + 4 > members && m < members; ++m) {
        const auto v = hn::LoadU(d8, base + offsets[m]);
        low = hn::Min(low, v);
        high = hn::Max(high, v);
      }
      if (m == members && all_near(c, low, high)) {
        store_quiet(out, bits);
        continue;
      }
    }
    auto sum_first = hn::Zero(d16), sum_second = hn::Zero(d16);
    int m = 0;
    for (; m < members; m += 2) {
      if (m == check &&
          hn::AllFalse(d16, hn::Or(hn::Lt(sum_first, limit), hn::Lt(sum_second, limit))))
        break;
      const auto pair = member_pair_entries<kChunks>(d8, base, c, offsets, m, members, registers);
      if (in_blocks) {
        sum_first = hn::Add(sum_first, hn::ZipLower(d16, pair, zero8));
        sum_second = hn::Add(sum_second, hn::ZipUpper(d16, pair, zero8));
      } else {
        sum_first = hn::Add(sum_first, hn::PromoteTo(d16, hn::LowerHalf(d8_half, pair)));
        sum_second = hn::Add(sum_second, hn::PromoteTo(d16, hn::UpperHalf(d8_half, pair)));
      }
    }
    quiet_before = m < members;
    if (quiet_before) {
      store_quiet(out, bits);
      continue;
    }
    if (in_blocks && lanes == 32) {
      // The zips interleave within each block of 16 pixels: pixels 0-7 and
      // 16-23 in the first sums, 8-15 and 24-31 in the second.
      const auto first = hn::ConcatLowerLower(d16, sum_second, sum_first);
      sum_second = hn::ConcatUpperUpper(d16, sum_second, sum_first);
      sum_first = first;
    }
    int k = 0;
    for (const auto sum : {sum_first, sum_second}) {
      hn::StoreMaskBits(d16, hn::Lt(sum, limit), bits + k / 8);
      const auto low = hn::PromoteTo(d32, hn::LowerHalf(d16_half, sum));
      const auto high = hn::PromoteTo(d32, hn::UpperHalf(d16_half, sum));
      hn::StoreU(hn::Max(hn::Sub(top, low), zero32), d32, out + k);
      hn::StoreU(hn::Max(hn::Sub(top, high), zero32), d32, out + k + quarter);
      k += half;
    }
  }
  return blocks * lanes;
}

int similarity_responses(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                         const ChunkedTable& table, int count, int threshold, int* response,
                         std::uint8_t* flags) {
  int done = 0;
  with_chunk_count(table.chunks, [&](auto chunks) {
    done = responses_impl<decltype(chunks)::value>(centre, offsets, members, table, count,
                                                   threshold, response, flags);
  });
  return done;
}

// Bytes come here only for thresholds below 0 (where nothing responds) and
// on big-endian machines; the sums are formed in full.
int similarity_sums(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                    const ChunkedTable& table, int count, int /*limit*/, std::uint16_t* sums) {
  switch (table.chunks) {
    case 1:
      return sums_impl<1>(centre, offsets, members, table, count, sums);
    case 2:
      return sums_impl<2>(centre, offsets, members, table, count, sums);
    case 3:
      return sums_impl<3>(centre, offsets, members, table, count, sums);
    default:
      return sums_impl<0>(centre, offsets, members, table, count, sums);
  }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace drovel {

HWY_EXPORT(similarity_sums);
HWY_EXPORT(similarity_sums_u16);
HWY_EXPORT(similarity_responses);

int similarity_sums(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                    const ChunkedTable& table, int count, int limit, std::uint16_t* sums) {
  return HWY_DYNAMIC_DISPATCH(similarity_sums)(centre, offsets, members, table, count, limit, sums);
}

int similarity_sums(const std::uint16_t* centre, const std::ptrdiff_t* offsets, int members,
                    const ChunkedTable& table, int count, int limit, std::uint16_t* sums) {
  return HWY_DYNAMIC_DISPATCH(similarity_sums_u16)(centre, offsets, members, table, count, limit,
                                                   sums);
}

int similarity_responses(const unsigned char* centre, const std::ptrdiff_t* offsets, int members,
                         const ChunkedTable& table, int count, int threshold, int* response,
                         std::uint8_t* flags) {
  return HWY_DYNAMIC_DISPATCH(similarity_responses)(centre, offsets, members, table, count,
                                                    threshold, response, flags);
}

}  // namespace drovel
#endif
