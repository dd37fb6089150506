// The direction across an edge, from the moments of the similarity weights,
// and the non-maximum tests along it. The floating-point steps are kept as
// the method defines them: a double length factor times the area in
// extended precision against a single-precision length, and ratios formed
// as a reciprocal first, then a product, in extended precision.
#ifndef DROVEL_EDGES_EDGE_DIRECTION_H
#define DROVEL_EDGES_EDGE_DIRECTION_H

#include <cmath>
#include <cstddef>

#include "edges/similarity_area.h"

namespace drovel {

// A step of (rows, columns) from a pixel towards its forward neighbours.
struct Step {
  int rows, cols;
};

inline bool operator==(Step a, Step b) { return a.rows == b.rows && a.cols == b.cols; }

inline std::ptrdiff_t offset_of(Step s, std::ptrdiff_t x_size) { return s.rows * x_size + s.cols; }

// Stands in for the ratio when its denominator moment is 0.
constexpr long double kSteepRatio = 1000000.0L;

// (1 / denominator) * numerator; the order of the two roundings matters.
inline long double reciprocal_ratio(int numerator, int denominator) {
  const long double reciprocal = 1.0L / static_cast<long double>(denominator);
  return reciprocal * static_cast<long double>(numerator);
}

// Whether the weighted centre of the weights lies far enough from the pixel
// for the first moments to give the direction: factor * n < |(x, y)|, with
// the roundings of the method.
inline bool first_moments_decide_rounded(int n, double factor, FirstMoments m) {
  const int squares = m.x * m.x + m.y * m.y;
  const float length = static_cast<float>(std::sqrt(static_cast<double>(squares)));
  return !(static_cast<long double>(factor) * static_cast<long double>(n) >=
           static_cast<long double>(length));
}

inline long long magnitude(int v) { return v < 0 ? -static_cast<long long>(v) : v; }

// The same decision. The roundings (a single-precision length, a double
// factor) move the two sides by less than 2^-22 of their size, so where the
// squared sides differ by more than 2^-20 of their sum the integers decide;
// factor10 is the factor times ten (9 or 4, for 0.9 and 0.4).
inline bool first_moments_decide(int n, int factor10, double factor, FirstMoments m) {
  if (n >= 0 && n <= 1000000 && magnitude(m.x) <= 1000000 && magnitude(m.y) <= 1000000) {
    const long long squares = magnitude(m.x) * magnitude(m.x) + magnitude(m.y) * magnitude(m.y);
    const long long lhs = static_cast<long long>(factor10) * factor10 * n * n;
    const long long rhs = 100 * squares;
    const long long gap = lhs - rhs;
    if ((gap < 0 ? -gap : gap) > (lhs + rhs) >> 20) return gap < 0;
  }
  return first_moments_decide_rounded(n, factor, m);
}

// Quantises the line from the pixel to the weighted centre.
inline Step step_from_first_moments_rounded(FirstMoments m) {
  const long double z = m.x == 0 ? kSteepRatio : reciprocal_ratio(m.y, m.x);
  const int sign = z >= 0 ? 1 : -1;
  const long double a = z >= 0 ? z : -z;
  if (a < 0.5L) return {0, 1};
  if (a <= 2.0L) return {sign, 1};
  return {1, 0};
}

// The same quantisation. The rounded ratio lies within 2^-62 of y / x, so
// only where |y| / |x| is exactly 0.5 or 2 can the roundings matter; else
// the integers decide.
inline Step step_from_first_moments(FirstMoments m) {
  const long long x = magnitude(m.x), y = magnitude(m.y);
  if (m.x == 0 || 2 * y == x || y == 2 * x) return step_from_first_moments_rounded(m);
  if (2 * y < x) return {0, 1};
  if (y < 2 * x) return {(m.x < 0) == (m.y < 0) || m.y == 0 ? 1 : -1, 1};
  return {1, 0};
}

// Quantises the direction across the main axis of the weights' spread.
inline Step step_from_second_moments_rounded(SecondMoments m) {
  const long double z = m.yy == 0 ? kSteepRatio : reciprocal_ratio(m.xx, m.yy);
  if (z < 0.5L) return {0, 1};
  if (z <= 2.0L) return m.xy <= 0 ? Step{1, 1} : Step{-1, 1};
  return {1, 0};
}

// The same quantisation, by the integers away from the ratios 0.5 and 2.
inline Step step_from_second_moments(SecondMoments m) {
  const long long xx = m.xx, yy = m.yy;
  if (m.yy <= 0 || m.xx < 0 || 2 * xx == yy || xx == 2 * yy)
    return step_from_second_moments_rounded(m);
  if (2 * xx < yy) return {0, 1};
  if (xx < 2 * yy) return m.xy <= 0 ? Step{1, 1} : Step{-1, 1};
  return {1, 0};
}

// Whether the response at r[0] is a maximum along the step, against the
// neighbours one and two steps away. Ties go to the forward pixel: it must
// beat its forward neighbours and only match its backward ones.
inline bool peaks_over_two(const int* r, std::ptrdiff_t step) {
  const int m = r[0];
  return m > r[step] && m >= r[-step] && m > r[2 * step] && m >= r[-2 * step];
}

// The same against the first neighbours only.
inline bool peaks_over_one(const int* r, std::ptrdiff_t step) {
  const int m = r[0];
  return m > r[step] && m >= r[-step];
}

}  // namespace drovel

#endif
