// Similarity areas of the two edge masks, a row of pixels at a time, and
// their moments at one pixel. Weights come from the brightness similarity
// table: a member of brightness p weighs lut[c - p] against a centre c.
#ifndef DROVEL_EDGES_SIMILARITY_AREA_H
#define DROVEL_EDGES_SIMILARITY_AREA_H

#include <cstddef>

namespace drovel {

// Geometric threshold of the 3x3 mask.
constexpr int kSmallMaskThreshold = 730;

// Responses of `count` pixels of one row, the first at `centre`: max_no - n
// where the 37-pixel similarity area n is at most max_no, else 0. Reads
// three rows and three columns on every side of each pixel.
// Sample: unsigned char or std::uint16_t.
template <class Sample>
void disc_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                       const unsigned char* lut, int max_no, int* response);

// The same with the 3x3 mask and its threshold 730; reads one pixel around.
template <class Sample>
void small_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                        const unsigned char* lut, int* response);

struct FirstMoments {
  int x = 0, y = 0;  // sums of dx * w and dy * w
};

struct SecondMoments {
  int xx = 0, yy = 0, xy = 0;  // sums of dx^2 * w, dy^2 * w and dx * dy * w
};

struct Moments {
  FirstMoments first;
  SecondMoments second;
};

// The row sums the moments are built from.
namespace moments_detail {

// The weight of a member of brightness p. The index is negated in the
// pointer's width, so it needs no sign extension after the negation.
template <class Sample>
inline int weigh(const unsigned char* weight, Sample p) {
  return weight[-static_cast<std::ptrdiff_t>(p)];
}

// Weight sums of the members of one mask row at dx = -k..k: plain, times
// dx and times dx squared.
struct RowSums {
  int w, dx_w, dx2_w;
};

template <class Sample>
inline RowSums row_of_3(const Sample* row, const unsigned char* weight) {
  const int l1 = weigh(weight, row[-1]), m = weigh(weight, row[0]), r1 = weigh(weight, row[1]);
  return {l1 + m + r1, r1 - l1, r1 + l1};
}

// Adds the pair of members k columns left and right of the row's centre.
template <class Sample>
inline void add_pair(RowSums& s, const Sample* row, const unsigned char* weight, int k) {
  const int l = weigh(weight, row[-k]), r = weigh(weight, row[k]);
  s.w += l + r;
  s.dx_w += k * (r - l);
  s.dx2_w += k * k * (r + l);
}

template <class Sample>
inline RowSums row_of_5(const Sample* row, const unsigned char* weight) {
  RowSums s = row_of_3(row, weight);
  add_pair(s, row, weight, 2);
  return s;
}

template <class Sample>
inline RowSums row_of_7(const Sample* row, const unsigned char* weight) {
  RowSums s = row_of_5(row, weight);
  add_pair(s, row, weight, 3);
  return s;
}

// The centre's own row without the centre; dy is 0 there, so only the dx
// sums count.
template <class Sample>
inline RowSums centre_row_of_7(const Sample* row, const unsigned char* weight) {
  const int l1 = weigh(weight, row[-1]), r1 = weigh(weight, row[1]);
  const int l2 = weigh(weight, row[-2]), r2 = weigh(weight, row[2]);
  const int l3 = weigh(weight, row[-3]), r3 = weigh(weight, row[3]);
  return {0, (r1 - l1) + 2 * (r2 - l2) + 3 * (r3 - l3), (r1 + l1) + 4 * (r2 + l2) + 9 * (r3 + l3)};
}

template <class Sample>
inline RowSums centre_row_of_3(const Sample* row, const unsigned char* weight) {
  const int l1 = weigh(weight, row[-1]), r1 = weigh(weight, row[1]);
  return {0, r1 - l1, r1 + l1};
}

// Adds one mask row's sums at row offset dy to the moments.
inline void add_row(Moments& m, int dy, RowSums r) {
  m.first.x += r.dx_w;
  m.first.y += dy * r.w;
  m.second.xx += r.dx2_w;
  m.second.yy += dy * dy * r.w;
  m.second.xy += dy * r.dx_w;
}

}  // namespace moments_detail

// Moments of the members' weights around the pixel at `centre`; dy counts
// downward, dx to the right, and the centre adds nothing. Inline: a call per
// candidate would pass the five sums through memory.
template <class Sample>
inline Moments disc_moments(const Sample* centre, std::ptrdiff_t x_size, const unsigned char* lut) {
  // Row by row, dy = -3..3, each row's sums folded in at once so that few
  // weights are live together.
  const unsigned char* weight = lut + centre[0];
  Moments m;
  moments_detail::add_row(m, -3, moments_detail::row_of_3(centre - 3 * x_size, weight));
  moments_detail::add_row(m, -2, moments_detail::row_of_5(centre - 2 * x_size, weight));
  moments_detail::add_row(m, -1, moments_detail::row_of_7(centre - x_size, weight));
  moments_detail::add_row(m, 0, moments_detail::centre_row_of_7(centre, weight));
  moments_detail::add_row(m, 1, moments_detail::row_of_7(centre + x_size, weight));
  moments_detail::add_row(m, 2, moments_detail::row_of_5(centre + 2 * x_size, weight));
  moments_detail::add_row(m, 3, moments_detail::row_of_3(centre + 3 * x_size, weight));
  return m;
}

template <class Sample>
inline Moments small_moments(const Sample* centre, std::ptrdiff_t x_size,
                             const unsigned char* lut) {
  const unsigned char* weight = lut + centre[0];
  const moments_detail::RowSums up = moments_detail::row_of_3(centre - x_size, weight),
                                mid = moments_detail::centre_row_of_3(centre, weight),
                                down = moments_detail::row_of_3(centre + x_size, weight);
  Moments m;
  m.first.x = up.dx_w + mid.dx_w + down.dx_w;
  m.first.y = down.w - up.w;
  m.second.xx = up.dx2_w + mid.dx2_w + down.dx2_w;
  m.second.yy = up.w + down.w;
  m.second.xy = down.dx_w - up.dx_w;
  return m;
}

}  // namespace drovel

#endif
