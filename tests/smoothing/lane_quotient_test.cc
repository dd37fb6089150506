// The quotient with which the mirror kernel finishes pixels in vector lanes,
// c + floor(S_d / E) through doubles, held to integer division on every
// instruction set: exhaustively for every weight E up to 400 and every S_d
// whose result lies in 0 .. 255, and for the largest weights (past any a
// window reaches: E and |S_d| up to 2^31 - 1) at the whole quotients and on
// either side of each, where a rounding error would show first.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "hwy/highway.h"
#include "hwy/tests/hwy_gtest.h"  // HWY_TARGET_INSTANTIATE_TEST_SUITE_P
#include "smoothing/window.h"

namespace {

class QuotientTargets : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(QuotientTargets);

// Lanes of (S_d, E, c) and the weighted mean each stands for:
// (c E + S_d) / E in 64-bit integers, as the plain loop divides.
struct Lanes {
  std::vector<std::int32_t> delta, weight, centre;
  void add(std::int64_t d, std::int64_t e) {
    // The smallest centre that keeps the mean at or above 0.
    const std::int64_t floor_q = d >= 0 ? d / e : -((-d + e - 1) / e);
    delta.push_back(static_cast<std::int32_t>(d));
    weight.push_back(static_cast<std::int32_t>(e));
    centre.push_back(static_cast<std::int32_t>(floor_q < 0 ? -floor_q : 0));
  }
  // Number of lanes whose quotient differs from integer division.
  int mismatches() const {
    std::vector<std::int32_t> got(delta.size(), -1);
    drovel::finish_quotients(delta.data(), weight.data(), centre.data(),
                             static_cast<int>(delta.size()), got.data());
    int wrong = 0;
    for (size_t i = 0; i < delta.size(); ++i) {
      const std::int64_t mean =
          (std::int64_t{centre[i]} * weight[i] + delta[i]) / std::int64_t{weight[i]};
      if (got[i] != mean) ++wrong;
    }
    return wrong;
  }
};

TEST_P(QuotientTargets, EverySumOfSmallWeights) {
  for (std::int64_t e = 1; e <= 400; ++e) {
    Lanes lanes;
    for (std::int64_t d = -255 * e; d <= 255 * e; ++d) lanes.add(d, e);
    ASSERT_EQ(lanes.mismatches(), 0) << "E " << e;
  }
}

TEST_P(QuotientTargets, WholeQuotientsAndTheirNeighboursAtLargeWeights) {
  std::vector<std::int64_t> weights = {INT_MAX, INT_MAX - 1,   16909200, 16909199,
                                       1 << 24, (1 << 24) - 1, 65537,    65535};
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) weights.push_back((1 << 20) + rng() % (INT_MAX - (1 << 20)));
  for (std::int64_t e : weights) {
    Lanes lanes;
    for (std::int64_t k = -255; k <= 255; ++k) {
      for (std::int64_t step : {-1, 0, 1}) {
        const std::int64_t d = k * e + step;
        if (d < -INT_MAX || d > INT_MAX || d < -255 * e || d > 255 * e) continue;
        lanes.add(d, e);
      }
    }
    // The largest S_d either way.
    const std::int64_t extreme = std::min<std::int64_t>(INT_MAX, 255 * e);
    lanes.add(extreme, e);
    lanes.add(-extreme, e);
    ASSERT_EQ(lanes.mismatches(), 0) << "E " << e;
  }
}

}  // namespace
