// Edge thinning: one raster pass over the edge mark map that removes
// isolated points, grows line ends towards the strongest response ahead,
// moves wedge points onto the side pixel between their arms, and removes
// corner and redundant pixels. Changes are written at once; a change that
// matters to pixels already passed moves the scan back by at most a row.
#include <algorithm>
#include <cstddef>

#include "drovel.h"

namespace {

constexpr unsigned char kNoEdge = 100;
constexpr unsigned char kMovedWedgePoint = 3;
constexpr int kScanMargin = 4;

inline bool is_edge(unsigned char mark) { return mark <= 7; }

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

inline int row_of(int position) { return position / 3 - 1; }
inline int col_of(int position) { return position % 3 - 1; }

// Row and column counters to continue from, before the scan's usual step
// to the next column.
struct Restart {
  bool needed = false;
  int row = 0, col = 0;
};

inline Restart restart_at(int row, int col) { return {true, row, col}; }

// The maps being thinned, with the index offsets of the block positions.
struct ThinMaps {
  const int* response;
  unsigned char* marks;
  std::ptrdiff_t width;
  std::ptrdiff_t offset[kPositions];
};

struct Pixel {
  std::ptrdiff_t index;
  int row, col;
};

inline bool edge_at(const ThinMaps& m, const Pixel& p, std::ptrdiff_t offset) {
  return is_edge(m.marks[p.index + offset]);
}

Restart remove(const ThinMaps& m, const Pixel& p) {
  m.marks[p.index] = kNoEdge;
  return restart_at(p.row - 1, p.col - 2);
}

// A line end grows by one pixel at the block position whose weighted
// response is largest; ends marked 6 or 7 no longer grow.
Restart extend_line_end(const ThinMaps& m, const Pixel& p, int neighbour) {
  const unsigned char mark = m.marks[p.index];
  if (mark > 5) return {};
  // 64-bit products: a large geometric threshold could overflow 32 bits.
  long long best = 0;
  int chosen = kCentre;
  for (int k = 0; k < kPositions; ++k) {
    if (k == kCentre) continue;
    const long long product =
        static_cast<long long>(kExtensionWeight[neighbour][k]) * m.response[p.index + m.offset[k]];
    if (product > best) {
      best = product;
      chosen = k;
    }
  }
  if (chosen == kCentre) return {};
  m.marks[p.index + m.offset[chosen]] = mark <= 3 ? 4 : static_cast<unsigned char>(mark + 1);
  // A new pixel the scan has already passed is examined next.
  if (chosen <= kL) return restart_at(p.row + row_of(chosen), p.col + col_of(chosen) - 1);
  return {};
}

// The side pixel between two diagonal neighbours on one side, or kCentre
// when the two do not form such a wedge.
int wedge_side(const bool* edge) {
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
  const std::ptrdiff_t out = 2 * m.offset[side];
  const std::ptrdiff_t across = row_of(side) == 0 ? m.width : 1;
  if (edge_at(m, p, out - across) || edge_at(m, p, out) || edge_at(m, p, out + across)) return;
  m.marks[p.index] = kNoEdge;
  m.marks[p.index + m.offset[side]] = kMovedWedgePoint;
}

// Two side neighbours at right angles, one of them with a further edge
// pixel diagonally beyond it.
bool corner(const ThinMaps& m, const Pixel& p, const bool* edge) {
  const bool t = edge[kT], l = edge[kL], r = edge[kR], b = edge[kB];
  if (!((t || b) && (l || r))) return false;
  const std::ptrdiff_t w = m.width;
  return (t && (edge_at(m, p, -2 * w - 1) || edge_at(m, p, -2 * w + 1))) ||
         (l && (edge_at(m, p, -w - 2) || edge_at(m, p, w - 2))) ||
         (r && (edge_at(m, p, -w + 2) || edge_at(m, p, w + 2))) ||
         (b && (edge_at(m, p, 2 * w - 1) || edge_at(m, p, 2 * w + 1)));
}

// With at least two side neighbours, the pixel is redundant when its edge
// neighbours form a single 8-connected group.
bool redundant(const bool* e) {
  const int t = e[kT], r = e[kR], b = e[kB], l = e[kL];
  if (t + r + b + l < 2) return false;
  const int p1 = e[kTL] || t, p2 = e[kTR] || r, p3 = e[kBR] || b, p4 = e[kBL] || l;
  const int groups = p1 + p2 + p3 + p4 - (t & p2) - (r & p3) - (b & p4) - (l & p1);
  return groups <= 1;
}

// Treats one edge pixel by the number of edge pixels among its neighbours.
Restart treat(const ThinMaps& m, const Pixel& p) {
  bool edge[kPositions];
  int n = 0, last = kCentre;
  for (int k = 0; k < kPositions; ++k) {
    edge[k] = k != kCentre && edge_at(m, p, m.offset[k]);
    if (edge[k]) {
      ++n;
      last = k;
    }
  }
  switch (n) {
    case 0:
      m.marks[p.index] = kNoEdge;
      return {};
    case 1:
      return extend_line_end(m, p, last);
    case 2: {
      const int side = wedge_side(edge);
      if (side != kCentre) {
        move_wedge_point(m, p, side);
        return {};
      }
      return corner(m, p, edge) ? remove(m, p) : Restart{};
    }
    default:
      return redundant(edge) ? remove(m, p) : Restart{};
  }
}

}  // namespace

void drovel_thin(const int* response, unsigned char* marks, int x_size, int y_size) {
  if (x_size <= 2 * kScanMargin || y_size <= 2 * kScanMargin) return;
  ThinMaps m{response, marks, x_size, {}};
  for (int k = 0; k < kPositions; ++k) m.offset[k] = row_of(k) * m.width + col_of(k);
  // The counters may be moved back by a restart; the column loop then
  // finishes that row and the scan goes on in raster order.
  for (int row = kScanMargin; row < y_size - kScanMargin; ++row) {
    for (int col = kScanMargin; col < x_size - kScanMargin; ++col) {
      const Pixel p{row * m.width + col, row, col};
      if (!is_edge(marks[p.index])) continue;
      const Restart r = treat(m, p);
      if (r.needed) {
        row = std::max(r.row, kScanMargin);
        col = std::max(r.col, kScanMargin);
      }
    }
  }
}
