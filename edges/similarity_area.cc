// The mask sums, member by member with fixed offsets from the centre. The
// table pointer is moved to the centre's brightness c once per pixel, so a
// member of brightness p weighs weight[-p] = lut[c - p].
#include "edges/similarity_area.h"

#include <cstdint>

namespace drovel {
namespace {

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

template <class Sample>
inline RowSums row_of_5(const Sample* row, const unsigned char* weight) {
  RowSums s = row_of_3(row, weight);
  const int l2 = weigh(weight, row[-2]), r2 = weigh(weight, row[2]);
  s.w += l2 + r2;
  s.dx_w += 2 * (r2 - l2);
  s.dx2_w += 4 * (r2 + l2);
  return s;
}

template <class Sample>
inline RowSums row_of_7(const Sample* row, const unsigned char* weight) {
  RowSums s = row_of_5(row, weight);
  const int l3 = weigh(weight, row[-3]), r3 = weigh(weight, row[3]);
  s.w += l3 + r3;
  s.dx_w += 3 * (r3 - l3);
  s.dx2_w += 9 * (r3 + l3);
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

}  // namespace

template <class Sample>
void disc_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                       const unsigned char* lut, int max_no, int* response) {
  for (int i = 0; i < count; ++i) {
    const Sample* p = centre + i;
    const unsigned char* weight = lut + p[0];
    const Sample* r = p - 3 * x_size;
    int n = 100;  // the centre itself, never looked up
    n += weight[-r[-1]] + weight[-r[0]] + weight[-r[1]];
    r += x_size;
    n += weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] + weight[-r[2]];
    r += x_size;
    n += weight[-r[-3]] + weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] +
         weight[-r[2]] + weight[-r[3]];
    r += x_size;
    n += weight[-r[-3]] + weight[-r[-2]] + weight[-r[-1]] + weight[-r[1]] + weight[-r[2]] +
         weight[-r[3]];
    r += x_size;
    n += weight[-r[-3]] + weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] +
         weight[-r[2]] + weight[-r[3]];
    r += x_size;
    n += weight[-r[-2]] + weight[-r[-1]] + weight[-r[0]] + weight[-r[1]] + weight[-r[2]];
    r += x_size;
    n += weight[-r[-1]] + weight[-r[0]] + weight[-r[1]];
    response[i] = n <= max_no ? max_no - n : 0;
  }
}

template <class Sample>
void small_response_row(const Sample* centre, std::ptrdiff_t x_size, int count,
                        const unsigned char* lut, int* response) {
  for (int i = 0; i < count; ++i) {
    const Sample* p = centre + i;
    const unsigned char* weight = lut + p[0];
    const Sample* up = p - x_size;
    const Sample* down = p + x_size;
    int n = 100;
    n += weight[-up[-1]] + weight[-up[0]] + weight[-up[1]];
    n += weight[-p[-1]] + weight[-p[1]];
    n += weight[-down[-1]] + weight[-down[0]] + weight[-down[1]];
    response[i] = n <= kSmallMaskThreshold ? kSmallMaskThreshold - n : 0;
  }
}

template <class Sample>
Moments disc_moments(const Sample* centre, std::ptrdiff_t x_size, const unsigned char* lut) {
  // Row by row, dy = -3..3, each row's sums folded in at once so that few
  // weights are live together.
  const unsigned char* weight = lut + centre[0];
  Moments m;
  add_row(m, -3, row_of_3(centre - 3 * x_size, weight));
  add_row(m, -2, row_of_5(centre - 2 * x_size, weight));
  add_row(m, -1, row_of_7(centre - x_size, weight));
  add_row(m, 0, centre_row_of_7(centre, weight));
  add_row(m, 1, row_of_7(centre + x_size, weight));
  add_row(m, 2, row_of_5(centre + 2 * x_size, weight));
  add_row(m, 3, row_of_3(centre + 3 * x_size, weight));
  return m;
}

template <class Sample>
Moments small_moments(const Sample* centre, std::ptrdiff_t x_size, const unsigned char* lut) {
  const unsigned char* weight = lut + centre[0];
  const RowSums up = row_of_3(centre - x_size, weight), mid = centre_row_of_3(centre, weight),
                down = row_of_3(centre + x_size, weight);
  Moments m;
  m.first.x = up.dx_w + mid.dx_w + down.dx_w;
  m.first.y = down.w - up.w;
  m.second.xx = up.dx2_w + mid.dx2_w + down.dx2_w;
  m.second.yy = up.w + down.w;
  m.second.xy = down.dx_w - up.dx_w;
  return m;
}

template void disc_response_row(const unsigned char*, std::ptrdiff_t, int, const unsigned char*,
                                int, int*);
template void disc_response_row(const std::uint16_t*, std::ptrdiff_t, int, const unsigned char*,
                                int, int*);
template void small_response_row(const unsigned char*, std::ptrdiff_t, int, const unsigned char*,
                                 int*);
template void small_response_row(const std::uint16_t*, std::ptrdiff_t, int, const unsigned char*,
                                 int*);
template Moments disc_moments(const unsigned char*, std::ptrdiff_t, const unsigned char*);
template Moments disc_moments(const std::uint16_t*, std::ptrdiff_t, const unsigned char*);
template Moments small_moments(const unsigned char*, std::ptrdiff_t, const unsigned char*);
template Moments small_moments(const std::uint16_t*, std::ptrdiff_t, const unsigned char*);

}  // namespace drovel
