// Edge marks: a pixel is an edge pixel when its mark is at most 7.
#ifndef DROVEL_EDGES_EDGE_MARKS_H
#define DROVEL_EDGES_EDGE_MARKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drovel {

inline bool is_edge(unsigned char mark) { return mark <= 7; }

// A word of 64 marks, or the `count` left at the end of a row: the fixed
// size inline, since the thinning's copies move many.
inline void copy_marks_word(unsigned char* into, const unsigned char* from, std::ptrdiff_t count) {
  if (count >= 64)
    std::memcpy(into, from, 64);
  else
    std::memcpy(into, from, static_cast<std::size_t>(count));
}

// The first column from `col` up to `end` whose mark is an edge mark, or
// `end`: eight marks at a time, since edge pixels are sparse and the
// thinning's restarts rescan long runs without them.
inline int next_edge_column(const unsigned char* row, int col, int end) {
  constexpr std::uint64_t kHigh5 = 0xF8F8F8F8F8F8F8F8ull, kOnes = 0x0101010101010101ull,
                          kTops = 0x8080808080808080ull;
  while (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && end - col >= 8) {
    std::uint64_t word;
    std::memcpy(&word, row + col, 8);
    // A byte of at most 7 has no bit above its lowest three: it becomes 0,
    // and the lowest flagged zero byte is the first one.
    const std::uint64_t v = word & kHigh5;
    const std::uint64_t zero = (v - kOnes) & ~v & kTops;
    if (zero != 0) return col + __builtin_ctzll(zero) / 8;
    col += 8;
  }
  while (col < end && !is_edge(row[col])) ++col;
  return col;
}

}  // namespace drovel

#endif
