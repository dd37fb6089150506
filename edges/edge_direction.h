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

inline std::ptrdiff_t offset_of(Step s, std::ptrdiff_t x_size) { return s.rows * x_size + s.cols; }

// The four steps a direction is quantised to, each with its slot: (0, 1)
// is 0, (1, 1) is 1, (1, 0) is 2 and (-1, 1) is 3.
constexpr int kSteps = 4;
constexpr Step kStepOfSlot[kSteps] = {{0, 1}, {1, 1}, {1, 0}, {-1, 1}};
constexpr int slot_of(Step s) { return s.cols == 0 ? 2 : s.rows & 3; }

constexpr bool slots_agree() {
  for (int k = 0; k < kSteps; ++k)
    if (slot_of(kStepOfSlot[k]) != k) return false;
  return true;
}
static_assert(slots_agree(), "slot_of and kStepOfSlot disagree");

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

// The same quantisation, as the step's slot. The rounded ratio lies within
// 2^-62 of y / x, so only where |y| / |x| is exactly 0.5 or 2 can the
// roundings matter; else the integers decide, without branches, since the
// direction is hard to predict.
inline int slot_from_first_moments(FirstMoments m) {
  const long long x = magnitude(m.x), y = magnitude(m.y);
  if (m.x == 0 || 2 * y == x || y == 2 * x) return slot_of(step_from_first_moments_rounded(m));
  const int beyond_half = 2 * y > x, beyond_two = y > 2 * x;
  const int diagonal = 1 + 2 * (((m.x ^ m.y) < 0) & (m.y != 0));  // (1, 1) or (-1, 1)
  return beyond_two * 2 + (beyond_half & ~beyond_two) * diagonal;
}

// Quantises the direction across the main axis of the weights' spread.
inline Step step_from_second_moments_rounded(SecondMoments m) {
  const long double z = m.yy == 0 ? kSteepRatio : reciprocal_ratio(m.xx, m.yy);
  if (z < 0.5L) return {0, 1};
  if (z <= 2.0L) return m.xy <= 0 ? Step{1, 1} : Step{-1, 1};
  return {1, 0};
}

// The same quantisation as the step's slot, by the integers away from the
// ratios 0.5 and 2, without branches.
inline int slot_from_second_moments(SecondMoments m) {
  const long long xx = m.xx, yy = m.yy;
  if (m.yy <= 0 || m.xx < 0 || 2 * xx == yy || xx == 2 * yy)
    return slot_of(step_from_second_moments_rounded(m));
  const int beyond_half = 2 * xx > yy, beyond_two = xx > 2 * yy;
  const int diagonal = 1 + 2 * (m.xy > 0);  // (1, 1) or (-1, 1)
  return beyond_two * 2 + (beyond_half & ~beyond_two) * diagonal;
}

}  // namespace drovel

#endif
