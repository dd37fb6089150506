// The quotient with which the mirror kernels (8 and 16 bits) finish pixels
// in vector lanes, c + floor(S_d / E) through doubles (or, for small
// windows, floats), held to integer division on every instruction set:
// exhaustively for every weight E up to 400 and every S_d whose result lies
// in 0 .. 255, and for the largest weights either form takes (past any a
// window reaches: in doubles E and |S_d| up to 2^31 - 1, in floats E below
// 2^17 and |S_d| below 2^24) at the whole quotients and on either side of
// each, where a rounding error would show first, with results at the low
// end and at the top of the 16-bit range. Either kernel's quotient lies in
// (-256, 256), a weighted mean of differences below 255.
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
  // The smallest centre that keeps the mean at or above 0, or with `top`
  // the largest that keeps it at or below 65535, the most a 16-bit result
  // reaches.
  void add(std::int64_t d, std::int64_t e, bool top = false) {
    const std::int64_t floor_q = d >= 0 ? d / e : -((-d + e - 1) / e);
    delta.push_back(static_cast<std::int32_t>(d));
    weight.push_back(static_cast<std::int32_t>(e));
    const std::int64_t c = top ? 65535 - std::max<std::int64_t>(floor_q, 0) : -floor_q;
    centre.push_back(static_cast<std::int32_t>(std::max<std::int64_t>(c, 0)));
  }
  // Number of lanes whose quotient differs from integer division.
  int mismatches(bool in_floats) const {
    std::vector<std::int32_t> got(delta.size(), -1);
    drovel::finish_quotients(delta.data(), weight.data(), centre.data(),
                             static_cast<int>(delta.size()), in_floats, got.data());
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
    ASSERT_EQ(lanes.mismatches(false), 0) << "E " << e;
    ASSERT_EQ(lanes.mismatches(true), 0) << "E " << e << " in floats";
  }
}

TEST_P(QuotientTargets, WholeQuotientsAndTheirNeighboursAtLargeWeights) {
  struct Form {
    bool in_floats;
    std::int64_t weight_limit, delta_limit;  // exclusive
    std::vector<std::int64_t> weights;
  };
  Form forms[] = {
      {false,
       std::int64_t{INT_MAX} + 1,
       std::int64_t{INT_MAX} + 1,
       {INT_MAX, INT_MAX - 1, 16909200, 16909199, 1 << 24, (1 << 24) - 1, 65537, 65535}},
      // 60800: the largest E of dt 1.
      {true, 1 << 17, 1 << 24, {(1 << 17) - 1, (1 << 17) - 2, 1 << 16, 65535, 60800, 60799}},
  };
  std::mt19937 rng(7);
  for (Form& form : forms) {
    for (int i = 0; i < 60; ++i) form.weights.push_back(1024 + rng() % (form.weight_limit - 1024));
    for (std::int64_t e : form.weights) {
      const std::int64_t extreme = std::min(form.delta_limit - 1, 255 * e);
      Lanes lanes;
      for (std::int64_t k = -255; k <= 255; ++k) {
        for (std::int64_t step : {-1, 0, 1}) {
          const std::int64_t d = k * e + step;
          if (d < -extreme || d > extreme) continue;
          lanes.add(d, e);
          lanes.add(d, e, true);
        }
      }
      for (bool top : {false, true}) {
        lanes.add(extreme, e, top);
        lanes.add(-extreme, e, top);
      }
      ASSERT_EQ(lanes.mismatches(form.in_floats), 0) << "E " << e << " floats " << form.in_floats;
    }
  }
}

}  // namespace
