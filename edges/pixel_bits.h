// One bit per pixel, each row in whole 64-bit words: which pixels respond,
// or which are edge pixels. The passes after the response visit only the
// set bits, since on most images few pixels respond, and rows kept in
// their own words can be written by different threads.
#ifndef DROVEL_EDGES_PIXEL_BITS_H
#define DROVEL_EDGES_PIXEL_BITS_H

#include <cstddef>
#include <cstdint>

namespace drovel {

struct PixelBits {
  std::uint64_t* bits = nullptr;
  std::ptrdiff_t words = 0;  // per row

  std::uint64_t* row(int y) const { return bits + y * words; }
};

inline std::ptrdiff_t words_per_row(int x_size) {
  return (static_cast<std::ptrdiff_t>(x_size) + 63) / 64;
}

// The first set bit from `col` up to `end` in a row of bits, or `end`.
inline int next_set_column(const std::uint64_t* row, int col, int end) {
  if (col >= end) return end;
  std::ptrdiff_t w = col >> 6;
  std::uint64_t word = row[w] & (~0ull << (col & 63));
  while (word == 0) {
    if (++w * 64 >= end) return end;
    word = row[w];
  }
  const int found = static_cast<int>(w * 64 + __builtin_ctzll(word));
  return found < end ? found : end;
}

inline void set_bit(std::uint64_t* row, int col) { row[col >> 6] |= 1ull << (col & 63); }

// The set bits of a word, without the popcount instruction, which the
// baseline target lacks (the compiler would call libgcc for it).
inline int count_bits(std::uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((w * 0x0101010101010101ull) >> 56);
}

}  // namespace drovel

#endif
