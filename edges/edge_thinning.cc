// Edge thinning: one raster pass over the edge mark map that removes
// isolated points, grows line ends towards the strongest response ahead,
// moves wedge points onto the side pixel between their arms, and removes
// corner and redundant pixels. Changes are written at once; a change that
// matters to pixels already passed moves the scan back by at most a row.
//
// A visit reads the marks of the pixel and its eight neighbours and the
// responses within one; only the wedge and corner tests look two pixels
// further out. A visit that changes nothing has no effect at all (no
// restart either). So a pixel whose last visit changed nothing, and none of
// whose neighbours' marks has changed since (nor, after such a test, any
// other mark within two pixels), would change nothing again: the scan keeps
// a bit per pixel, set where that does not hold, and passes over the rest.
// The visits that do change something, and their order, are those of the
// plain scan, which is kept for when the bits cannot be allocated.
#include "edges/edge_thinning.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "drovel.h"
#include "edges/edge_marks.h"

namespace {

constexpr unsigned char kNoEdge = 100;
constexpr unsigned char kMovedWedgePoint = 3;
constexpr int kScanMargin = drovel::kThinningMargin;

using drovel::is_edge;
using drovel::next_edge_column;

// The 3x3 block around a pixel, row by row; line-end extension visits it in
// this order, so ties go to the earlier position.
enum Position { kTL, kT, kTR, kL, kCentre, kR, kBL, kB, kBR, kPositions };

// Weights of the block's responses for a line end whose one edge neighbour
// is at the row's position: 4 opposite the neighbour, 3 next to that in
// ring order, 2 after those; nothing for the neighbour's own side.
constexpr int kExtensionWeight[kPositions][kPositions] = {
    /* TL */ {0, 0, 2, 0, 0, 3, 2, 3, 4},
    /* T  */ {0, 0, 0, 2, 0, 2, 3, 4, 3},
    /* TR */ {2, 0, 0, 3, 0, 0, 4, 3, 2},
    /* L  */ {0, 2, 3, 0, 0, 4, 0, 2, 3},
    /* -  */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* R  */ {3, 2, 0, 4, 0, 0, 3, 2, 0},
    /* BL */ {2, 3, 4, 0, 0, 3, 0, 0, 2},
    /* B  */ {3, 4, 3, 2, 0, 2, 0, 0, 0},
    /* BR */ {4, 3, 2, 3, 0, 0, 2, 0, 0},
};

// The positions of each row of kExtensionWeight with a weight, in block
// order; every row has five.
struct WeightedPosition {
  int position, weight;
};
struct WeightedPositions {
  WeightedPosition of[kPositions][5] = {};
  constexpr WeightedPositions() {
    for (int n = 0; n < kPositions; ++n) {
      int count = 0;
      for (int k = 0; k < kPositions; ++k)
        if (kExtensionWeight[n][k] > 0 && count < 5) of[n][count++] = {k, kExtensionWeight[n][k]};
    }
  }
};
constexpr WeightedPositions kWeightedPositions;

// Rows with weights have exactly five, so none is lost.
constexpr bool five_weights_a_row() {
  for (int n = 0; n < kPositions; ++n) {
    int count = 0;
    for (int k = 0; k < kPositions; ++k) count += kExtensionWeight[n][k] > 0;
    if (count != (n == kCentre ? 0 : 5)) return false;
  }
  return true;
}
static_assert(five_weights_a_row(), "a weight row without five weighted positions");

constexpr int row_of(int position) { return position / 3 - 1; }
constexpr int col_of(int position) { return position % 3 - 1; }

// Row and column counters to continue from, before the scan's usual step
// to the next column; no row when the scan goes on. Two ints only, so that
// it comes back in one register: a wider struct went through the stack,
// where its parts' stores stalled the load of the whole.
struct Restart {
  static constexpr int kNone = INT_MIN;
  int row = kNone, col = 0;
  bool needed() const { return row != kNone; }
};

inline Restart restart_at(int row, int col) { return {row, col}; }

// Bits per pixel, in maps of rows of `words` 64-bit words: whether it must
// be visited when the scan reaches it; whether its last visit read marks
// two pixels out, set where not known; and whether it is an edge pixel (so
// that the many pending pixels without an edge are passed over 64 at a
// time).
struct PendingBits {
  std::uint64_t* bits = nullptr;
  std::uint64_t* reads_out = nullptr;
  std::uint64_t* edges = nullptr;
  std::ptrdiff_t words = 0;
  int first_row = 0;  // the image row of the maps' first row
  int end_row = 1 << 30;  // and the row after their last
};

// Sanitizer builds stop on a write outside the maps' rows: a band's copy
// shares one block with the others, where AddressSanitizer sees nothing.
inline void check_row(int row, int first_row, int end_row) {
#if defined(DROVEL_CHECK_BOUNDS)
  if (row < first_row || row >= end_row) {
    std::fprintf(stderr, "thinning: row %d written outside the maps' rows %d .. %d\n", row,
                 first_row, end_row - 1);
    std::abort();
  }
#else
  (void)row, (void)first_row, (void)end_row;
#endif
}

// The maps being thinned, from image row `first_row` on, with the index
// offsets of the block positions.
struct ThinMaps {
  const int* response;
  unsigned char* marks;
  std::ptrdiff_t width;
  int first_row;
  std::ptrdiff_t offset[kPositions];
  PendingBits pending;
  unsigned char* written;  // a flag per word of 64 marks written, or null
  // With `copied`, a flag per word of 64 marks: the marks hold only the
  // flagged words, the others being copied from `source` when first
  // written.
  const unsigned char* source;
  unsigned char* copied;
};

struct Pixel {
  std::ptrdiff_t index;
  int row, col;
};

// After the mark of (row, col) changed, it and its eight neighbours are to
// be visited again, and the pixels two steps out whose last visit read
// that far. Writes lie at most a pixel outside the scan area, so the block
// stays inside the image.
void mark_pending_around(const PendingBits& p, int row, int col) {
  if (p.bits == nullptr) return;
  const int first = col - 2;
  const int shift = first & 63;
  auto in_word = [shift](std::uint64_t five) { return five << shift; };
  auto past_word = [shift](std::uint64_t five) { return shift > 59 ? five >> (64 - shift) : 0; };
  for (int r = row - 2; r <= row + 2; ++r) {
    check_row(r, p.first_row, p.end_row);
    const std::ptrdiff_t at = (r - p.first_row) * p.words + (first >> 6);
    const std::uint64_t near = r == row - 2 || r == row + 2 ? 0 : 0x0E;
    p.bits[at] |= in_word(0x1F) & (p.reads_out[at] | in_word(near));
    if (shift > 59) p.bits[at + 1] |= past_word(0x1F) & (p.reads_out[at + 1] | past_word(near));
  }
}

// Writes the mark of the block position `k` around `p`.
inline void set_mark(const ThinMaps& m, const Pixel& p, int k, unsigned char value) {
  const int row = p.row + row_of(k), col = p.col + col_of(k);
  check_row(row, m.first_row, m.pending.end_row);
  if (m.copied != nullptr) {
    const std::ptrdiff_t word = (row - m.first_row) * m.pending.words + (col >> 6);
    if (m.copied[word] == 0) {
      const std::ptrdiff_t first = (row - m.first_row) * m.width + (col & ~63);
      drovel::copy_marks_word(m.marks + first, m.source + first, m.width - (col & ~63));
      m.copied[word] = 1;
    }
  }
  m.marks[p.index + m.offset[k]] = value;
  mark_pending_around(m.pending, row, col);
  if (m.pending.edges != nullptr) {
    std::uint64_t& word =
        m.pending.edges[(row - m.pending.first_row) * m.pending.words + (col >> 6)];
    const std::uint64_t bit = 1ull << (col & 63);
    word = is_edge(value) ? word | bit : word & ~bit;
  }
  if (m.written != nullptr) m.written[(row - m.first_row) * m.pending.words + (col >> 6)] = 1;
}

// Whether the pixel `rows` and `cols` away from `p` is an edge pixel: from
// the marks where they are whole (one load), else from the edge bits.
inline bool edge_at(const ThinMaps& m, const Pixel& p, int rows, int cols) {
  const PendingBits& b = m.pending;
  if (m.copied == nullptr) return is_edge(m.marks[p.index + rows * m.width + cols]);
  const int col = p.col + cols;
  return (b.edges[(p.row + rows - b.first_row) * b.words + (col >> 6)] >> (col & 63) & 1) != 0;
}

Restart remove(const ThinMaps& m, const Pixel& p) {
  set_mark(m, p, kCentre, kNoEdge);
  return restart_at(p.row - 1, p.col - 2);
}

// A line end grows by one pixel at the block position whose weighted
// response is largest; ends marked 6 or 7 no longer grow.
Restart extend_line_end(const ThinMaps& m, const Pixel& p, int neighbour) {
  const unsigned char mark = m.marks[p.index];
  if (mark > 5) return {};
  // 64-bit products: a large geometric threshold could overflow 32 bits.
  // Only the weighted positions, in block order, and selects rather than
  // branches: which one wins is hard to predict.
  long long best = 0;
  int chosen = kCentre;
  for (const WeightedPosition& w : kWeightedPositions.of[neighbour]) {
    const long long product =
        static_cast<long long>(w.weight) * m.response[p.index + m.offset[w.position]];
    const bool larger = product > best;
    best = larger ? product : best;
    chosen = larger ? w.position : chosen;
  }
  if (chosen == kCentre) return {};
  set_mark(m, p, chosen, mark <= 3 ? 4 : static_cast<unsigned char>(mark + 1));
  // A new pixel the scan has already passed is examined next.
  if (chosen <= kL) return restart_at(p.row + row_of(chosen), p.col + col_of(chosen) - 1);
  return {};
}

// The side pixel between two diagonal neighbours on one side, or kCentre
// when the two do not form such a wedge.
constexpr int wedge_side(const bool* edge) {
  if (edge[kTL] && edge[kTR]) return kT;
  if (edge[kTL] && edge[kBL]) return kL;
  if (edge[kTR] && edge[kBR]) return kR;
  if (edge[kBL] && edge[kBR]) return kB;
  return kCentre;
}

void move_wedge_point(const ThinMaps& m, const Pixel& p, int side) {
  const int current = m.response[p.index];
  const int beside = m.response[p.index + m.offset[side]];
  // side / current > 0.7 (a double just below seven tenths) for positive
  // integers; a point without response stays where it is.
  if (current <= 0 || 10LL * beside < 7LL * current) return;
  // The three pixels two steps out in the side's direction must be clear.
  const int out_row = 2 * row_of(side), out_col = 2 * col_of(side);
  const int across_row = row_of(side) == 0 ? 1 : 0, across_col = 1 - across_row;
  if (edge_at(m, p, out_row - across_row, out_col - across_col) ||
      edge_at(m, p, out_row, out_col) || edge_at(m, p, out_row + across_row, out_col + across_col))
    return;
  set_mark(m, p, kCentre, kNoEdge);
  set_mark(m, p, side, kMovedWedgePoint);
}

// Two side neighbours at right angles, one of them with a further edge
// pixel diagonally beyond it.
bool corner(const ThinMaps& m, const Pixel& p, const bool* edge) {
  const bool t = edge[kT], l = edge[kL], r = edge[kR], b = edge[kB];
  if (!((t || b) && (l || r))) return false;
  return (t && (edge_at(m, p, -2, -1) || edge_at(m, p, -2, 1))) ||
         (l && (edge_at(m, p, -1, -2) || edge_at(m, p, 1, -2))) ||
         (r && (edge_at(m, p, -1, 2) || edge_at(m, p, 1, 2))) ||
         (b && (edge_at(m, p, 2, -1) || edge_at(m, p, 2, 1)));
}

// With at least two side neighbours, the pixel is redundant when its edge
// neighbours form a single 8-connected group.
constexpr bool redundant(const bool* e) {
  const int t = e[kT], r = e[kR], b = e[kB], l = e[kL];
  if (t + r + b + l < 2) return false;
  const int p1 = e[kTL] || t, p2 = e[kTR] || r, p3 = e[kBR] || b, p4 = e[kBL] || l;
  const int groups = p1 + p2 + p3 + p4 - (t & p2) - (r & p3) - (b & p4) - (l & p1);
  return groups <= 1;
}

// What the edge pixels among the eight neighbours call for, found once for
// every pattern: the case, and the line end's neighbour or the wedge's side.
enum class Case : unsigned char { kIsolated, kLineEnd, kWedge, kCorner, kRedundant, kKeep };

struct Neighbourhood {
  Case what;
  unsigned char position;
};

// Neighbour k of the pattern's bits, in block order without the centre.
constexpr int kPatternPosition[8] = {kTL, kT, kTR, kL, kR, kBL, kB, kBR};

// Built at compile time, so that it is ready for calls from static
// constructors too.
struct NeighbourhoodTable {
  Neighbourhood entry[256] = {};
  constexpr NeighbourhoodTable() {
    for (int pattern = 0; pattern < 256; ++pattern) {
      bool edge[kPositions] = {};
      int n = 0, last = kCentre;
      for (int k = 0; k < 8; ++k) {
        if ((pattern >> k & 1) == 0) continue;
        edge[kPatternPosition[k]] = true;
        ++n;
        last = kPatternPosition[k];
      }
      Neighbourhood& e = entry[pattern];
      e = {Case::kKeep, kCentre};
      if (n == 0) {
        e.what = Case::kIsolated;
      } else if (n == 1) {
        e = {Case::kLineEnd, static_cast<unsigned char>(last)};
      } else if (n == 2) {
        const int side = wedge_side(edge);
        if (side != kCentre) {
          e = {Case::kWedge, static_cast<unsigned char>(side)};
        } else if ((edge[kT] || edge[kB]) && (edge[kL] || edge[kR])) {
          e.what = Case::kCorner;
        }
      } else if (redundant(edge)) {
        e.what = Case::kRedundant;
      }
    }
  }
};

constexpr NeighbourhoodTable kNeighbourhoods;

// The edge pixels among the eight neighbours, one bit each.
inline int neighbour_pattern(const ThinMaps& m, const Pixel& p) {
  const unsigned char* up = m.marks + p.index - m.width;
  const unsigned char* mid = m.marks + p.index;
  const unsigned char* down = m.marks + p.index + m.width;
  return is_edge(up[-1]) | is_edge(up[0]) << 1 | is_edge(up[1]) << 2 | is_edge(mid[-1]) << 3 |
         is_edge(mid[1]) << 4 | is_edge(down[-1]) << 5 | is_edge(down[0]) << 6 |
         is_edge(down[1]) << 7;
}

// The three bits of `word` around bit b, for b from 1 to 62.
inline unsigned three_around(std::uint64_t word, int b) {
  return static_cast<unsigned>(word >> (b - 1)) & 7;
}

// The pattern from the three bits around column b of each of three rows,
// `top`, `middle` and `bottom`.
inline int pattern_of_threes(unsigned top, unsigned middle, unsigned bottom) {
  return static_cast<int>(top | (middle & 1) << 3 | (middle >> 2) << 4 | bottom << 5);
}

// The same from the edge bits, which the scan of changed neighbourhoods
// keeps exact: three bits of each row instead of eight marks. Columns lie
// in the scan area, so the word before a first bit and the word after a
// last one exist.
inline int neighbour_pattern_of_bits(const PendingBits& bits, int row, int col) {
  const std::uint64_t* up = bits.edges + (row - 1 - bits.first_row) * bits.words + (col >> 6);
  const int b = col & 63;
  auto three = [b](const std::uint64_t* word) -> unsigned {
    if (b == 0) return static_cast<unsigned>((word[0] & 3) << 1 | word[-1] >> 63);
    if (b == 63) return static_cast<unsigned>(word[0] >> 62 | (word[1] & 1) << 2);
    return three_around(word[0], b);
  };
  return pattern_of_threes(three(up), three(up + bits.words), three(up + 2 * bits.words));
}

// Treats one edge pixel by the edge pixels among its neighbours, their
// `pattern` and what it calls for; the scans pass over kKeep themselves,
// the most common case, without the call.
Restart treat(const ThinMaps& m, const Pixel& p, int pattern, Neighbourhood e) {
  switch (e.what) {
    case Case::kIsolated:
      set_mark(m, p, kCentre, kNoEdge);
      return {};
    case Case::kLineEnd:
      return extend_line_end(m, p, e.position);
    case Case::kWedge:
      move_wedge_point(m, p, e.position);
      return {};
    case Case::kCorner: {
      bool edge[kPositions] = {};
      for (int k = 0; k < 8; ++k) edge[kPatternPosition[k]] = (pattern >> k & 1) != 0;
      return corner(m, p, edge) ? remove(m, p) : Restart{};
    }
    case Case::kRedundant:
      return remove(m, p);
    case Case::kKeep:
      break;
  }
  return {};
}

// The first pending edge pixel of `row` from `col` up to `end`, or `end`;
// and the pending edge pixels of its word from it on, before `end`.
// (Passing over the pending pixels whose neighbours keep them, judged 64 at
// a time from the edge bits, cost more than visiting them.)
int next_pending_column(const PendingBits& p, int row, int col, int end, std::uint64_t* pixels) {
  const std::uint64_t* bits = p.bits + (row - p.first_row) * p.words;
  const std::uint64_t* edges = p.edges + (row - p.first_row) * p.words;
  std::ptrdiff_t w = col >> 6;
  std::uint64_t word = bits[w] & edges[w] & (~0ull << (col & 63));
  // Most words hold nothing pending: a tight loop passes them.
  while (word == 0) {
    if (++w * 64 >= end) return end;
    word = bits[w] & edges[w];
  }
  const int first = static_cast<int>(w * 64 + __builtin_ctzll(word));
  if (first >= end) return end;
  if (end < (w + 1) * 64) word &= (1ull << (end & 63)) - 1;
  *pixels = word;
  return first;
}

// One bit per mark of eight, set for the edge marks (little-endian words).
inline std::uint64_t edge_flags_of_8(const unsigned char* marks) {
  std::uint64_t word;
  std::memcpy(&word, marks, 8);
  // A mark of at most 7 has no bit above its lowest three; the top bit of
  // each byte of `nonzero` is set where one of those bits is.
  const std::uint64_t high = word & 0xF8F8F8F8F8F8F8F8ull;
  const std::uint64_t nonzero = ((high >> 1) + 0x7F7F7F7F7F7F7F7Full) | high;
  const std::uint64_t tops = ~nonzero & 0x8080808080808080ull;
  // Gathers the eight top bits into the lowest byte, mark 0 first; the
  // product's terms fall on distinct bits, so nothing carries.
  return ((tops >> 7) * 0x0102040810204080ull) >> 56;
}

// At first every edge pixel is pending, and what its visit reads unknown.
// Without bits of the edge pixels from the caller, they come from the marks
// (of the whole image).
void mark_edge_pixels_pending(const unsigned char* marks, int x_size, int first_row, int end_row,
                              bool edges_known, const PendingBits& p) {
  for (int row = first_row; row < end_row; ++row) {
    std::uint64_t* bits = p.bits + (row - p.first_row) * p.words;
    std::uint64_t* edges = p.edges + (row - p.first_row) * p.words;
    std::fill(p.reads_out + (row - p.first_row) * p.words,
              p.reads_out + (row - p.first_row + 1) * p.words, ~0ull);
    if (edges_known) {
      std::memcpy(bits, edges, sizeof(std::uint64_t) * static_cast<std::size_t>(p.words));
      continue;
    }
    const unsigned char* marks_row = marks + static_cast<std::ptrdiff_t>(row) * x_size;
    for (std::ptrdiff_t w = 0; w < p.words; ++w) {
      const int first = static_cast<int>(w * 64);
      const int count = std::min(64, x_size - first);
      std::uint64_t word = 0;
      int k = 0;
      for (; __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && k + 8 <= count; k += 8)
        word |= edge_flags_of_8(marks_row + first + k) << k;
      for (; k < count; ++k) word |= static_cast<std::uint64_t>(is_edge(marks_row[first + k])) << k;
      bits[w] = word;
      edges[w] = word;
    }
  }
}

ThinMaps maps_of(const drovel::ThinningWindow& window, int x_size) {
  ThinMaps m{window.response, window.marks,  x_size,       window.first_row, {}, {},
             window.written,  window.source, window.copied};
  for (int k = 0; k < kPositions; ++k) m.offset[k] = row_of(k) * m.width + col_of(k);
  m.pending = {window.pending, window.reads_out, window.edges, drovel::words_per_row(x_size),
               window.first_row, window.end_row};
  return m;
}

void scan_all(ThinMaps& m, int x_size, int y_size) {
  // The counters may be moved back by a restart; the column loop then
  // finishes that row and the scan goes on in raster order.
  for (int row = kScanMargin; row < y_size - kScanMargin; ++row) {
    const int end = x_size - kScanMargin;
    for (int col = kScanMargin; col < end; ++col) {
      col = next_edge_column(m.marks + row * m.width, col, end);
      if (col == end) break;
      const Pixel p{row * m.width + col, row, col};
      const int pattern = neighbour_pattern(m, p);
      const Neighbourhood e = kNeighbourhoods.entry[pattern];
      if (e.what == Case::kKeep) continue;
      const Restart r = treat(m, p, pattern, e);
      if (r.needed()) {
        row = std::max(r.row, kScanMargin);
        col = std::max(r.col, kScanMargin);
      }
    }
  }
}

}  // namespace

namespace drovel {

StretchEnd scan_stretch(const ThinningWindow& window, int x_size, int from, int to, int lowest,
                        const StretchHooks& hooks) {
  const ThinMaps m = maps_of(window, x_size);
  const PendingBits& pending = m.pending;
  const int end = x_size - kScanMargin;
  // The counters may be moved back by a restart; the column loop then
  // finishes that row and the scan goes on in raster order.
  for (int row = from; row < to; ++row) {
    if (hooks.at_row_start && hooks.at_row_start(row)) return StretchEnd::kStopped;
    for (int col = kScanMargin; col < end; ++col) {
      std::uint64_t pixels = 0;
      col = next_pending_column(pending, row, col, end, &pixels);
      if (col == end) break;
      const std::ptrdiff_t at = (row - pending.first_row) * pending.words + (col >> 6);
      const int word_start = col & ~63;
      int pattern;
      Neighbourhood e;
      // A visit that keeps its pixel changes only that pixel's bits, so the
      // word's pending pixels, and the bits of those visited, stay in
      // registers until a visit that does not (reloading and storing them
      // at each visit chained every visit to the one before).
      std::uint64_t visited = 0, reading_out = 0;
      // So do the edge bits of the word in the three rows.
      const std::uint64_t* above =
          pending.edges + (row - 1 - pending.first_row) * pending.words + (col >> 6);
      const std::uint64_t up = above[0], middle = above[pending.words],
                          down = above[2 * pending.words];
      for (;;) {
        const std::uint64_t bit = pixels & (0 - pixels);
        const int b = col & 63;
        pattern = b == 0 || b == 63
                      ? neighbour_pattern_of_bits(pending, row, col)
                      : pattern_of_threes(three_around(up, b), three_around(middle, b),
                                          three_around(down, b));
        e = kNeighbourhoods.entry[pattern];
        visited |= bit;
        const bool reads_out = e.what == Case::kWedge || e.what == Case::kCorner;
        reading_out |= reads_out ? bit : 0;
        pixels &= pixels - 1;
        if (e.what != Case::kKeep || pixels == 0) break;
        col = word_start + __builtin_ctzll(pixels);
      }
      // Cleared before the visit: a change it makes nearby sets it again.
      pending.bits[at] &= ~visited;
      pending.reads_out[at] = (pending.reads_out[at] & ~visited) | reading_out;
      if (e.what == Case::kKeep) {
        col = word_start + 63;  // on at the next word
        continue;
      }
      const Pixel p{(row - m.first_row) * m.width + col, row, col};
      const Restart r = treat(m, p, pattern, e);
      if (r.needed()) {
        if (hooks.on_restart) hooks.on_restart(std::max(r.row, kScanMargin));
        row = std::max(r.row, lowest);
        col = std::max(r.col, kScanMargin);
      }
    }
  }
  return StretchEnd::kReached;
}

ThinningScan thin_marks(const int* response, unsigned char* marks, int x_size, int y_size,
                        ThinningScan scan, const RowsReady& wait_for_rows, const PixelBits* edges) {
  if (x_size <= 2 * kScanMargin || y_size <= 2 * kScanMargin) {
    if (wait_for_rows) wait_for_rows(y_size > 0 ? y_size : 0);
    return scan;
  }
  std::unique_ptr<std::uint64_t[]> bits;
  const std::ptrdiff_t words = words_per_row(x_size);
  const std::ptrdiff_t all = words * y_size;
  if (scan == ThinningScan::kChangedNeighbourhoods)
    bits.reset(new (std::nothrow) std::uint64_t[edges != nullptr ? 2 * all : 3 * all]);
  if (!bits) {
    if (wait_for_rows && !wait_for_rows(y_size)) return ThinningScan::kEveryEdgePixel;
    ThinMaps m = maps_of(
        {response, marks, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, y_size}, x_size);
    scan_all(m, x_size, y_size);
    return ThinningScan::kEveryEdgePixel;
  }
  const ThinningWindow whole{response,
                             marks,
                             bits.get(),
                             bits.get() + all,
                             edges != nullptr ? edges->bits : bits.get() + 2 * all,
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             y_size};
  // Rows whose marks may still change other than by the scan arrive through
  // `wait_for_rows`; a visit in row r reads and writes rows up to r + 2 and
  // marks pixels pending up to row r + 3, so those rows are awaited, and
  // their bits built, before the scan first enters row r.
  const PendingBits pending = maps_of(whole, x_size).pending;
  int built = 0;
  auto build_rows_for = [&](int row) {
    const int needed = std::min(y_size, row + 4);
    if (built < needed) {
      if (wait_for_rows && !wait_for_rows(needed)) return true;
      mark_edge_pixels_pending(marks, x_size, built, needed, edges != nullptr, pending);
      built = needed;
    }
    return false;
  };
  scan_stretch(whole, x_size, kScanMargin, y_size - kScanMargin, kScanMargin,
               {build_rows_for, nullptr});
  return scan;
}

}  // namespace drovel

void drovel_thin(const int* response, unsigned char* marks, int x_size, int y_size) {
  // The bits are three eighths of the map; without them the plain scan gives
  // the same result, only more slowly.
  drovel::thin_marks(response, marks, x_size, y_size, drovel::ThinningScan::kChangedNeighbourhoods);
}
