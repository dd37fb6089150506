// The direction across an edge, from the moments of the similarity weights,
// and the non-maximum tests along it. The floating-point steps are kept as
// the method defines them: a double length factor times the area in
// extended precision against a single-precision length, and ratios formed
// as a reciprocal first, then a product, in extended precision.
#ifndef DROVEL_EDGES_EDGE_DIRECTION_H
#define DROVEL_EDGES_EDGE_DIRECTION_H

#include <cmath>
#include <cstddef>

#include "similarity_area.h"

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
// for the first moments to give the direction: factor * n < |(x, y)|.
inline bool first_moments_decide(int n, double factor, FirstMoments m) {
  const int squares = m.x * m.x + m.y * m.y;
  const float length = static_cast<float>(std::sqrt(static_cast<double>(squares)));
  return !(static_cast<long double>(factor) * static_cast<long double>(n) >=
           static_cast<long double>(length));
}

// Quantises the line from the pixel to the weighted centre.
inline Step step_from_first_moments(FirstMoments m) {
  const long double z = m.x == 0 ? kSteepRatio : reciprocal_ratio(m.y, m.x);
  const int sign = z >= 0 ? 1 : -1;
  const long double a = z >= 0 ? z : -z;
  if (a < 0.5L) return {0, 1};
  if (a <= 2.0L) return {sign, 1};
  return {1, 0};
}

// Quantises the direction across the main axis of the weights' spread.
inline Step step_from_second_moments(SecondMoments m) {
  const long double z = m.yy == 0 ? kSteepRatio : reciprocal_ratio(m.xx, m.yy);
  if (z < 0.5L) return {0, 1};
  if (z <= 2.0L) return m.xy <= 0 ? Step{1, 1} : Step{-1, 1};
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
