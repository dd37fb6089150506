// Literal edge detection: masks as lists of (dy, dx) members, moments summed
// member by member from their definitions, every neighbour addressed by
// (row, column), the thinning's line-end weights derived from ring order
// and its redundancy test as 8-connectivity of the edge neighbours.
#include "edges_oracle.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "smoothing_oracle.h"

namespace oracle {
namespace {

using Member = std::pair<int, int>;  // (dy, dx)

// Lists the offsets without the centre, whose share callers add as a fixed 100. The small mask has
// 8 members; the large one has 36, from rows of 3, 5, 7, 7, 7, 5 and 3 pixels less the centre.
std::vector<Member> mask_members(bool small_mask) {
  std::vector<Member> members;
  if (small_mask) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dy != 0 || dx != 0) members.emplace_back(dy, dx);
    return members;
  }
  const int row_length[7] = {3, 5, 7, 7, 7, 5, 3};
  for (int dy = -3; dy <= 3; ++dy) {
    const int half = row_length[dy + 3] / 2;
    for (int dx = -half; dx <= half; ++dx)
      if (dy != 0 || dx != 0) members.emplace_back(dy, dx);
  }
  return members;
}

// Holds a reference, not a copy, so the pixel container must outlive it. Offsets are stored as
// (dy, dx) but at() takes x first, so callers pass m.second before m.first.
template <class Pixels>
struct Image {
  const Pixels& pixels;
  int x_size;
  int at(int x, int y) const { return pixels[static_cast<size_t>(y) * x_size + x]; }
};

// The entry for difference 0 sits in the middle of either table.
int weight(const Table& table, int centre, int member) {
  return table[static_cast<size_t>(centre - member + static_cast<int>(table.size() / 2))];
}

struct Step {
  int dr, dc;
};

// Multiplies by a rounded reciprocal instead of dividing directly. The two can differ in the last
// bits, which matters where callers compare the result with 0.5 and 2. The denominator must not be
// zero; callers test for that first.
long double ratio(int numerator, int denominator) {
  const long double reciprocal = 1.0L / denominator;
  return reciprocal * numerator;
}

// Sums the weights of the members around each pixel, starting from 100 for the centre, and stores
// how far the sum n falls short of the threshold. A flat area has a large n and stays at 0, as
// does a border of radius pixels. Example with the small mask: n = 500 gives 730 - 500 = 230.
template <class Pixels>
Ints response_of(const Pixels& image, int x_size, int y_size, const Table& table, int max_no,
                 bool small_mask) {
  const std::vector<Member> members = mask_members(small_mask);
  const int radius = small_mask ? 1 : 3;
  const int threshold = small_mask ? 730 : max_no;
  const Image<Pixels> img{image, x_size};
  Ints response(static_cast<size_t>(x_size) * y_size, 0);
  for (int y = radius; y < y_size - radius; ++y)
    for (int x = radius; x < x_size - radius; ++x) {
      const int c = img.at(x, y);
      int n = 100;
      for (const Member& m : members) n += weight(table, c, img.at(x + m.second, y + m.first));
      if (n <= threshold) response[static_cast<size_t>(y) * x_size + x] = threshold - n;
    }
  return response;
}

// Marks pixels whose response is a maximum across the edge: 1 where the direction came from first
// moments, 2 where it came from second moments, and 100 for no edge. The margin is one more than
// the mask radius, and it leaves room for the steps is_maximum takes, up to two pixels with the
// large mask.
template <class Pixels>
LocalisedEdges localised(const Pixels& image, int x_size, int y_size, const Table& table,
                         int max_no, bool small_mask) {
  LocalisedEdges out{response_of(image, x_size, y_size, table, max_no, small_mask),
                     Bytes(static_cast<size_t>(x_size) * y_size, 100)};
  const std::vector<Member> members = mask_members(small_mask);
  const int margin = small_mask ? 2 : 4;
  const int threshold = small_mask ? 730 : max_no;
  const int first_moment_area = small_mask ? 250 : 600;
  const double length_factor = small_mask ? 0.4 : 0.9;
  const Image<Pixels> img{image, x_size};
  auto response_at = [&](int x, int y) {
    return out.response[static_cast<size_t>(y) * x_size + x];
  };
  // Strict comparison ahead and non-strict behind settles ties: of two equal neighbours along the
  // step, only the one further ahead can pass. Making both strict would lose such a pair, and
  // making both non-strict would keep both.
  auto is_maximum = [&](int x, int y, Step s) {
    const int m = response_at(x, y);
    if (!(m > response_at(x + s.dc, y + s.dr))) return false;
    if (!(m >= response_at(x - s.dc, y - s.dr))) return false;
    if (small_mask) return true;
    if (!(m > response_at(x + 2 * s.dc, y + 2 * s.dr))) return false;
    return m >= response_at(x - 2 * s.dc, y - 2 * s.dr);
  };
  for (int y = margin; y < y_size - margin; ++y)
    for (int x = margin; x < x_size - margin; ++x) {
      const int m = response_at(x, y);
      if (m <= 0) continue;
      // Recovers the weight sum from the stored response. This holds only for m > 0, since 0 also
      // stands for sums above the threshold.
      const int n = threshold - m;
      const int c = img.at(x, y);
      unsigned char& mark = out.marks[static_cast<size_t>(y) * x_size + x];
      if (n > first_moment_area) {
        int mx = 0, my = 0;
        for (const Member& mm : members) {
          const int w = weight(table, c, img.at(x + mm.second, y + mm.first));
          mx += mm.second * w;
          my += mm.first * w;
        }
        const float len = static_cast<float>(std::sqrt(static_cast<double>(mx * mx + my * my)));
        const long double scaled = static_cast<long double>(length_factor) * n;
        // The first moment decides only when it is longer than the given fraction of n, meaning
        // that the similar pixels lie clearly to one side. A short moment falls through to the
        // second moments below; a long one ends the pixel's turn even if it is no maximum.
        if (!(scaled >= len)) {
          const long double z = mx == 0 ? 1000000.0L : ratio(my, mx);
          const int s = z >= 0 ? 1 : -1;
          const long double a = std::fabs(z);
          // The step follows the moment vector, which points across the edge. Example: mx = 300,
          // my = 200 gives z of about 0.67 and the diagonal {1, 1}; my = -200 gives {-1, 1}; my =
          // 100 gives about 0.33 and {0, 1}. A zero mx gets a huge z and so the vertical step.
          const Step step = a < 0.5L ? Step{0, 1} : a <= 2.0L ? Step{s, 1} : Step{1, 0};
          if (is_maximum(x, y, step)) mark = 1;
          continue;
        }
      }
      int mxx = 0, myy = 0, mxy = 0;
      for (const Member& mm : members) {
        const int w = weight(table, c, img.at(x + mm.second, y + mm.first));
        mxx += mm.second * mm.second * w;
        myy += mm.first * mm.first * w;
        mxy += mm.second * mm.first * w;
      }
      // Compares the spread of similar pixels in x with that in y. A small z means they lie along
      // a column, so the step goes sideways; a large z, or no spread in y at all, means a row, so
      // it goes down. In between, a positive mxy means they run from top left to bottom right, and
      // the step takes the other diagonal.
      const long double z = myy == 0 ? 1000000.0L : ratio(mxx, myy);
      Step step;
      if (z < 0.5L)
        step = {0, 1};
      else if (z <= 2.0L)
        step = mxy <= 0 ? Step{1, 1} : Step{-1, 1};
      else
        step = {1, 0};
      if (is_maximum(x, y, step)) mark = 2;
    }
  return out;
}

}  // namespace

Ints edge_response(const Bytes& image, int x_size, int y_size, const Table& table, int max_no,
                   bool small_mask) {
  return response_of(image, x_size, y_size, table, max_no, small_mask);
}

Ints edge_response(const Words& image, int x_size, int y_size, const Table& table, int max_no,
                   bool small_mask) {
  return response_of(image, x_size, y_size, table, max_no, small_mask);
}

LocalisedEdges localise_edges(const Bytes& image, int x_size, int y_size, const Table& table,
                              int max_no, bool small_mask) {
  return localised(image, x_size, y_size, table, max_no, small_mask);
}

LocalisedEdges localise_edges(const Words& image, int x_size, int y_size, const Table& table,
                              int max_no, bool small_mask) {
  return localised(image, x_size, y_size, table, max_no, small_mask);
}

// Edits marks in place during one scan, so each decision sees the earlier changes. Edges are
// removed, line ends extended and kinks straightened, and some changes send the scan back because
// they alter the neighbourhood of pixels already visited. The scan keeps four pixels from the
// border, as tests here look up to two pixels away.
void thin_edges(const Ints& response, Bytes& marks, int x_size, int y_size) {
  auto mark = [&](int r, int c) -> unsigned char& {
    return marks[static_cast<size_t>(r) * x_size + c];
  };
  auto edge = [&](int r, int c) { return mark(r, c) <= 7; };
  auto resp = [&](int r, int c) { return response[static_cast<size_t>(r) * x_size + c]; };
  // Clockwise from the top left: TL, T, TR, R, BR, B, BL, L.
  const int ring_dr[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  const int ring_dc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  auto ring_index = [&](int dr, int dc) {
    for (int k = 0; k < 8; ++k)
      if (ring_dr[k] == dr && ring_dc[k] == dc) return k;
    return -1;
  };

  int row = 4;
  while (row < y_size - 4) {
    int col = 4;
    while (col < x_size - 4) {
      bool restart = false;
      int restart_row = 0, restart_col = 0;
      if (edge(row, col)) {
        std::vector<int> neighbours;  // ring indexes of the edge neighbours
        for (int k = 0; k < 8; ++k)
          if (edge(row + ring_dr[k], col + ring_dc[k])) neighbours.push_back(k);
        const size_t n = neighbours.size();
        if (n == 0) {
          mark(row, col) = 100;
        } else if (n == 1) {
          // A line end may grow only while its mark is 5 or less. Added pixels are marked 4, then
          // 5, then 6, so one end grows by at most three pixels.
          if (mark(row, col) <= 5) {
            const int k = neighbours[0];
            long long best = 0;
            int best_dr = 0, best_dc = 0;
            bool chosen = false;
            for (int dr = -1; dr <= 1; ++dr)
              for (int dc = -1; dc <= 1; ++dc) {
                if (dr == 0 && dc == 0) continue;
                // Distance round the ring from the sole edge neighbour. Straight on (d = 4) weighs
                // 4, the places beside it 3, right angles 2, and the neighbour and those next to
                // it 0, so growth cannot double back. Example: with the neighbour at L (k = 7), R
                // has index 3 and d = (3 - 7 + 8) % 8 = 4.
                const int d = (ring_index(dr, dc) - k + 8) % 8;
                const int w = d == 4 ? 4 : (d == 3 || d == 5) ? 3 : (d == 2 || d == 6) ? 2 : 0;
                const long long product = static_cast<long long>(w) * resp(row + dr, col + dc);
                // Strict, so a zero response is never chosen and a tie stays with the first
                // candidate in row order.
                if (product > best) {
                  best = product;
                  best_dr = dr;
                  best_dc = dc;
                  chosen = true;
                }
              }
            if (chosen) {
              const int here = mark(row, col);
              mark(row + best_dr, col + best_dc) =
                  static_cast<unsigned char>(here <= 3 ? 4 : here + 1);
              // A pixel added above or to the left has already been passed by the scan, so go back
              // to it. One is taken off the column because the shared increment below adds it
              // again. Pixels added to the right or below are reached anyway.
              if (best_dr < 0 || (best_dr == 0 && best_dc < 0)) {
                restart = true;
                restart_row = row + best_dr;
                restart_col = col + best_dc - 1;
              }
            }
          }
        } else if (n == 2) {
          const bool tl = edge(row - 1, col - 1), tr = edge(row - 1, col + 1);
          const bool bl = edge(row + 1, col - 1), br = edge(row + 1, col + 1);
          const bool t = edge(row - 1, col), b = edge(row + 1, col);
          const bool l = edge(row, col - 1), r = edge(row, col + 1);
          int sdr = 0, sdc = 0;
          // Two corners on the same side make a kink through this pixel, and (sdr, sdc) points at
          // the pixel between them that would straighten it. Opposite corners match no case here
          // and the line is left alone.
          if (tl && tr)
            sdr = -1;
          else if (tl && bl)
            sdc = -1;
          else if (tr && br)
            sdc = 1;
          else if (bl && br)
            sdr = 1;
          if (sdr != 0 || sdc != 0) {
            const int current = resp(row, col), side = resp(row + sdr, col + sdc);
            // The straightening pixel must have more than 0.7 of this one's response: 80 against
            // 100 qualifies, 70 does not. Testing current first avoids dividing by zero. The three
            // pixels beyond it must also be free of edges, or the move would touch another line.
            const bool strong = current > 0 && static_cast<long double>(side) / current >
                                                   static_cast<long double>(0.7);
            bool clear = true;
            for (int across = -1; across <= 1; ++across) {
              const int cr = row + 2 * sdr + (sdr == 0 ? across : 0);
              const int cc = col + 2 * sdc + (sdc == 0 ? across : 0);
              if (edge(cr, cc)) clear = false;
            }
            if (strong && clear) {
              mark(row, col) = 100;
              mark(row + sdr, col + sdc) = 3;
            }
          } else if ((t || b) && (l || r)) {
            // One vertical and one horizontal neighbour form a corner, and these two already touch
            // diagonally. The middle pixel goes only if an edge continues diagonally beyond one of
            // them.
            const bool beyond = (t && (edge(row - 2, col - 1) || edge(row - 2, col + 1))) ||
                                (l && (edge(row - 1, col - 2) || edge(row + 1, col - 2))) ||
                                (r && (edge(row - 1, col + 2) || edge(row + 1, col + 2))) ||
                                (b && (edge(row + 2, col - 1) || edge(row + 2, col + 1)));
            if (beyond) {
              mark(row, col) = 100;
              restart = true;
              restart_row = row - 1;
              restart_col = col - 2;
            }
          }
        } else {
          const int sides =
              edge(row - 1, col) + edge(row + 1, col) + edge(row, col - 1) + edge(row, col + 1);
          if (sides >= 2) {
            // Count the 8-connected groups among the edge neighbours.
            std::vector<int> group(8, -1);
            int groups = 0;
            // Flood fill over the neighbours, leaving out the centre. One group means they stay
            // connected without it: T, TR and R form one group, so the centre goes, while T, L and
            // BR form two, so it stays as the link.
            for (int k : neighbours) {
              if (group[k] >= 0) continue;
              std::vector<int> stack{k};
              group[k] = groups;
              while (!stack.empty()) {
                const int a = stack.back();
                stack.pop_back();
                for (int q : neighbours)
                  if (group[q] < 0 && std::abs(ring_dr[a] - ring_dr[q]) <= 1 &&
                      std::abs(ring_dc[a] - ring_dc[q]) <= 1) {
                    group[q] = groups;
                    stack.push_back(q);
                  }
              }
              ++groups;
            }
            if (groups == 1) {
              mark(row, col) = 100;
              restart = true;
              restart_row = row - 1;
              restart_col = col - 2;
            }
          }
        }
      }
      // The column increment still follows, so a removal at (10, 10) sets (9, 8) and the scan
      // resumes at (9, 9). The limits stop it from backing into the border.
      if (restart) {
        row = restart_row < 4 ? 4 : restart_row;
        col = restart_col < 4 ? 4 : restart_col;
      }
      col += 1;
    }
    row += 1;
  }
}

namespace {

// Maps the smallest response to 0 and the largest to top. A constant response returns all zeros,
// which also avoids dividing by zero. The product is formed in long long because a response times
// 65535 can exceed an int. Example: 500 in a range of 0 to 1000 with top 255 gives 127.
template <class Pixels>
Pixels rescaled(const Ints& response, long long top) {
  Pixels out(response.size(), 0);
  if (response.empty()) return out;
  long long max = response[0], min = response[0];
  for (int v : response) {
    if (v > max) max = v;
    if (v < min) min = v;
  }
  if (max == min) return out;
  for (size_t k = 0; k < response.size(); ++k)
    out[k] = static_cast<typename Pixels::value_type>((response[k] - min) * top / (max - min));
  return out;
}

// Mode 0 puts a white ring round each edge pixel before any is blackened. The passes must stay
// separate, or the ring of a later pixel would paint over an earlier neighbour. Ring offsets are
// not checked, so marks must lie at least one pixel inside the image.
template <class Pixels>
void draw(Pixels& image, const Bytes& marks, int x_size, int y_size, int drawing_mode, int white) {
  const long size = static_cast<long>(x_size) * y_size;
  const long X = x_size;
  if (drawing_mode == 0)
    for (long i = 0; i < size; ++i)
      if (marks[i] <= 7)
        for (long o : {-X - 1, -X, -X + 1, 1L, -1L, X - 1, X, X + 1})
          image[i + o] = static_cast<typename Pixels::value_type>(white);
  for (long i = 0; i < size; ++i)
    if (marks[i] <= 7) image[i] = 0;
}

// With principle set, the result is the rescaled response, and thin and drawing_mode have no
// effect. Otherwise edges are localised, optionally thinned, and drawn on a copy, so the input is
// left unchanged. Thinning must come before drawing because it alters the marks that draw reads.
template <class Pixels>
Pixels detected(const Pixels& image, int x_size, int y_size, const Table& table, int white,
                bool small_mask, bool principle, bool thin, int max_no, int drawing_mode) {
  if (principle)
    return rescaled<Pixels>(response_of(image, x_size, y_size, table, max_no, small_mask), white);
  LocalisedEdges e = localised(image, x_size, y_size, table, max_no, small_mask);
  if (thin) thin_edges(e.response, e.marks, x_size, y_size);
  Pixels out = image;
  draw(out, e.marks, x_size, y_size, drawing_mode, white);
  return out;
}

}  // namespace

Bytes rescale(const Ints& response) { return rescaled<Bytes>(response, 255); }

void draw_edges(Bytes& image, const Bytes& marks, int x_size, int y_size, int drawing_mode) {
  draw(image, marks, x_size, y_size, drawing_mode, 255);
}

Bytes detect_edges(const Bytes& image, int x_size, int y_size, int bt, bool small_mask,
                   bool principle, bool thin, int max_no, int drawing_mode) {
  return detected(image, x_size, y_size, brightness_table(bt, 6), 255, small_mask, principle, thin,
                  max_no, drawing_mode);
}

// Same path as the byte version, but white and the top of the rescaled range are 65535, the
// largest 16-bit value.
Words detect_edges(const Words& image, int x_size, int y_size, int bt, bool small_mask,
                   bool principle, bool thin, int max_no, int drawing_mode) {
  return detected(image, x_size, y_size, brightness_table_u16(bt, 6), 65535, small_mask, principle,
                  thin, max_no, drawing_mode);
}

}  // namespace oracle
