// The integer shortcuts of the direction tests against the floating-point
// steps they stand in for, over whole ranges of moments and around every
// tie, where only the roundings decide.
#include "../../edges/edge_direction.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace {

using drovel::FirstMoments;
using drovel::SecondMoments;

TEST(EdgeDirection, FirstMomentStepsMatchTheRoundedRatio) {
  for (int x = -400; x <= 400; ++x)
    for (int y = -400; y <= 400; ++y) {
      const FirstMoments m{x, y};
      ASSERT_EQ(drovel::slot_from_first_moments(m),
                drovel::slot_of(drovel::step_from_first_moments_rounded(m)))
          << x << " " << y;
    }
  // The largest moments of the 37-pixel mask, and ties far out.
  std::mt19937 rng(3);
  for (int k = 0; k < 200000; ++k) {
    const int x = static_cast<int>(rng() % 10401) - 5200;
    const int y = k % 3 == 0 ? 2 * x : k % 3 == 1 ? x / 2 : static_cast<int>(rng() % 10401) - 5200;
    const FirstMoments m{x, y};
    ASSERT_EQ(drovel::slot_from_first_moments(m),
              drovel::slot_of(drovel::step_from_first_moments_rounded(m)))
        << x << " " << y;
  }
}

TEST(EdgeDirection, SecondMomentStepsMatchTheRoundedRatio) {
  for (int xx = 0; xx <= 500; ++xx)
    for (int yy = 0; yy <= 500; ++yy)
      for (int xy : {-1, 0, 1}) {
        const SecondMoments m{xx, yy, xy};
        ASSERT_EQ(drovel::slot_from_second_moments(m),
                  drovel::slot_of(drovel::step_from_second_moments_rounded(m)))
            << xx << " " << yy << " " << xy;
      }
  std::mt19937 rng(4);
  for (int k = 0; k < 200000; ++k) {
    const int yy = static_cast<int>(rng() % 10801);
    const int xx = k % 3 == 0 ? 2 * yy : k % 3 == 1 ? yy / 2 : static_cast<int>(rng() % 10801);
    const SecondMoments m{xx, yy, static_cast<int>(rng() % 13001) - 6500};
    ASSERT_EQ(drovel::slot_from_second_moments(m),
              drovel::slot_of(drovel::step_from_second_moments_rounded(m)))
        << xx << " " << yy;
  }
}

// Both masks' factors, every area up to the largest (37 members of 100),
// with centres at and around the distance where the two sides meet.
TEST(EdgeDirection, LengthTestMatchesTheRoundedLength) {
  struct Factor {
    int tenths;
    double value;
  };
  std::mt19937 rng(5);
  for (const Factor f : {Factor{9, 0.9}, Factor{4, 0.4}}) {
    for (int n = 0; n <= 3700; ++n) {
      const int reach = static_cast<int>(std::lround(f.value * n));
      for (int x = reach - 2; x <= reach + 2; ++x)
        for (int y = -3; y <= 3; ++y) {
          const FirstMoments m{x, y};
          ASSERT_EQ(drovel::first_moments_decide(n, f.tenths, f.value, m),
                    drovel::first_moments_decide_rounded(n, f.value, m))
              << n << " " << x << " " << y;
        }
      // Centres off the axes whose squared distance meets (factor n)^2.
      for (int k = 0; k < 20; ++k) {
        const int x = static_cast<int>(rng() % (reach + 1));
        const int y = static_cast<int>(
            std::lround(std::sqrt(std::max(0.0, f.value * f.value * n * n - 1.0 * x * x))));
        for (int dy = -1; dy <= 1; ++dy) {
          const FirstMoments m{k % 2 ? x : -x, y + dy};
          ASSERT_EQ(drovel::first_moments_decide(n, f.tenths, f.value, m),
                    drovel::first_moments_decide_rounded(n, f.value, m))
              << n << " " << m.x << " " << m.y;
        }
      }
    }
  }
}

}  // namespace
