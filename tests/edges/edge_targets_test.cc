// The edge response of both masks, and the localisation built on it, on
// every instruction set the kernel is compiled for, against the literal
// oracle: widths across whole and partial vector blocks and spans, both
// table forms, thresholds on either side of the areas.
#include <random>

#include <gtest/gtest.h>

#include "edges_oracle.h"
#include "hwy/highway.h"
#include "hwy/tests/hwy_gtest.h"  // HWY_TARGET_INSTANTIATE_TEST_SUITE_P
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

class EdgeTargets : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(EdgeTargets);

TEST_P(EdgeTargets, ResponsesMatchTheOracle) {
  std::mt19937 rng(17);
  const int brightness[] = {1, 5, 12, 20, 33, 60, 140, 255};
  const int thresholds[] = {100, 1850, 2775, 3700, 5000};
  for (int round = 0; round < 160; ++round) {
    const bool small = round % 3 == 0;
    const int bt = brightness[rng() % 8], form = rng() % 4 ? 6 : 2;
    const int max_no = thresholds[rng() % 5];
    const int x = static_cast<int>(round % 10 == 9 ? 270 + rng() % 60 : 1 + rng() % 70);
    const int y = static_cast<int>(1 + rng() % 14);
    const Bytes image = round % 2 ? test::random_image(static_cast<size_t>(x) * y, round)
                                  : test::blocky_image(x, y, 1, round, 6);
    test::Lut lut(bt, form);
    const auto table = oracle::brightness_table(bt, form);
    std::vector<int> got(static_cast<size_t>(x) * y, -1);
    if (small)
      drovel_principle_small(image.data(), got.data(), lut.get(), max_no, x, y);
    else
      drovel_principle(image.data(), got.data(), lut.get(), max_no, x, y);
    ASSERT_EQ(got, oracle::edge_response(image, x, y, table, max_no, small))
        << "round " << round << ": " << x << "x" << y << " small " << small << " bt " << bt
        << " form " << form << " max_no " << max_no;
  }
}

TEST_P(EdgeTargets, LocalisationOnSamplesMatchesTheOracle) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  ASSERT_EQ(camera.size(), 512u * 512u);
  test::Lut lut(20, 6);
  const auto table = oracle::brightness_table(20, 6);
  for (bool small : {false, true}) {
    std::vector<int> response(camera.size());
    Bytes marks(camera.size(), 100);
    if (small)
      drovel_edges_small(camera.data(), response.data(), marks.data(), lut.get(), 2775, x, y);
    else
      drovel_edges(camera.data(), response.data(), marks.data(), lut.get(), 2775, x, y);
    const oracle::LocalisedEdges want = oracle::localise_edges(camera, x, y, table, 2775, small);
    EXPECT_EQ(response, want.response) << small;
    EXPECT_EQ(marks, want.marks) << small;
  }
}

}  // namespace
