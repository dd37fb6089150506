// Exact vector lookup of a brightness similarity table by |c - v|, with the
// table in registers as 16-byte chunks; included once per instruction set.
// The table must be symmetric and never grow with |d| (prepare_chunks).
#if defined(DROVEL_SMOOTHING_TABLE_LOOKUP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef DROVEL_SMOOTHING_TABLE_LOOKUP_INL_H_
#undef DROVEL_SMOOTHING_TABLE_LOOKUP_INL_H_
#else
#define DROVEL_SMOOTHING_TABLE_LOOKUP_INL_H_
#endif

#include <type_traits>

#include "common/chunked_table.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace drovel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// The entries of a chunk at each index: x86's byte shuffle takes the low
// four bits of an index whose top bit is clear, on which the lookups below
// rely; other targets (NEON, the emulated one) give 0 for every index from
// 16 on, so there the index is cut to those bits first.
template <class V>
HWY_INLINE V chunk_entries(V chunk, V index) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
  return hn::TableLookupBytesOr0(chunk, index);
#else
  return hn::TableLookupBytesOr0(chunk, hn::And(index, hn::Set(hn::DFromV<V>(), 0x8F)));
#endif
}

// The chunks of a table and the index shift of each.
template <class D8>
struct TableRegisters {
  hn::Vec<D8> tables[16], shifts[16];
  int chunks;
  TableRegisters(D8 d8, const ChunkedTable& table) : chunks(table.chunks) {
    for (int j = 0; j < chunks; ++j) {
      tables[j] = hn::LoadDup128(d8, table.bytes + 16 * j);
      shifts[j] = hn::Set(d8, static_cast<std::uint8_t>(j < 8 ? 0x70 - 16 * j : 16 * j - 0x70));
    }
  }
};

// Entry |d| of the table for every byte of `diff`. Chunk j answers exactly
// for d in [16j, 16j + 16), 0 above it, and an entry of a larger |d| below
// it, which the monotone table makes no larger than the true one: the
// maximum over the chunks is exact. kChunks 0: the count held at run time.
template <int kChunks, class D8>
HWY_INLINE hn::Vec<D8> lookup(D8 d8, hn::Vec<D8> diff, const TableRegisters<D8>& t) {
  const int n = kChunks > 0 ? kChunks : t.chunks;
  if (n == 0) return hn::Zero(d8);
  auto result = chunk_entries(t.tables[0], hn::SaturatedAdd(diff, t.shifts[0]));
  for (int j = 1; j < n; ++j) {
    const auto index =
        j < 8 ? hn::SaturatedAdd(diff, t.shifts[j]) : hn::SaturatedSub(diff, t.shifts[j]);
    result = hn::Max(result, chunk_entries(t.tables[j], index));
  }
  return result;
}

// Runs f(std::integral_constant<int, K>()) with K the table's chunk count
// where it is small enough to unroll (1 to 4), else K = 0: the count held
// at run time.
template <class F>
HWY_INLINE void with_chunk_count(int chunks, F&& f) {
  switch (chunks) {
    case 1:
      return f(std::integral_constant<int, 1>());
    case 2:
      return f(std::integral_constant<int, 2>());
    case 3:
      return f(std::integral_constant<int, 3>());
    case 4:
      return f(std::integral_constant<int, 4>());
    default:
      return f(std::integral_constant<int, 0>());
  }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace drovel
HWY_AFTER_NAMESPACE();

#endif
