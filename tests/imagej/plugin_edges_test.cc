// The edge operations of the Drovel Filter run in real ImageJ on the real
// samples, each slice against the library's own edge routines.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagej_runner.h"
#include "test_support.h"

namespace {

using imagej::kEpiX;
using imagej::kEpiY;
using imagej::kEpiZ;
using test::Bytes;

struct Edges {
  const char* options;
  bool small_mask;
  bool strength;
  bool thin;
  int max_no;
  int bt;
  int drawing_mode;
};

Bytes expected(const Edges& c, const Bytes& in, int x, int y, int z) {
  return imagej::edge_slices(in, x, y, z, c.small_mask, c.strength, c.thin, c.max_no, c.bt,
                             c.drawing_mode);
}

const Edges kCases[] = {
    // No options but the operation: every check box off, the numbers at their defaults.
    {"operation=[Detect edges] stack", false, false, false, 2775, 20, 1},
    {"operation=[Detect edges] edge_mask=37-pixel thin_edges white_rings stack", false, false, true,
     2775, 20, 0},
    {"operation=[Detect edges] brightness_threshold=12 edge_mask=37-pixel geometric_threshold=2000 "
     "thin_edges stack",
     false, false, true, 2000, 12, 1},
    // The 3x3 mask has its own threshold: the field is neither read nor checked.
    {"operation=[Detect edges] edge_mask=3x3 geometric_threshold=0 white_rings stack", true, false,
     false, 0, 20, 0},
    {"operation=[Edge strength] brightness_threshold=30 stack", false, true, false, 2775, 30, 0},
    {"operation=[Edge strength] edge_mask=3x3 thin_edges stack", true, true, false, 2775, 20, 0},
};

TEST(PluginEdges, RealStackMatchesTheLibrary) {
  const Bytes epi = imagej::epi_stack();
  for (const auto& c : kCases) {
    const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), c.options);
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_NE(run.image, epi) << c.options;
    EXPECT_EQ(run.image, expected(c, epi, kEpiX, kEpiY, kEpiZ)) << c.options;
  }
}

TEST(PluginEdges, TwoDimensionalSampleMatchesTheLibrary) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  for (const auto& c : kCases) {
    const imagej::Run run = imagej::run_plugin(test::sample_path("camera_512x512.pgm"), c.options);
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.image, expected(c, camera, x, y, 1)) << c.options;
  }
}

// The edge native reports nothing; the plugin fills the bar slice by slice.
TEST(PluginEdges, ProgressAfterEachSlice) {
  const imagej::Run run =
      imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), "operation=[Detect edges] stack");
  ASSERT_TRUE(run.finished) << run.output;
  // The slices run on ImageJ's threads, whose own reports come in any order;
  // the plugin's bar counts slices done and only grows.
  std::vector<double> want;
  for (int k = 0; k < kEpiZ; ++k) want.push_back((k + 1) / 24.0);
  EXPECT_EQ(run.plugin_progress, want);
}

// Rings drawn near the selection's border stay outside it only when the
// plugin writes back the selection alone.
TEST(PluginEdges, OnlyTheSelectionChanges) {
  const Bytes epi = imagej::epi_stack();
  const Edges& c = kCases[1];
  const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), c.options,
                                             {"--oval=30,20,61,45", "--mask"});
  ASSERT_TRUE(run.finished) << run.output;
  ASSERT_EQ(run.mask.size(), static_cast<size_t>(kEpiX) * kEpiY);
  const Bytes whole = expected(c, epi, kEpiX, kEpiY, kEpiZ);
  Bytes want = epi;
  for (size_t i = 0; i < want.size(); ++i)
    if (run.mask[i % run.mask.size()]) want[i] = whole[i];
  EXPECT_EQ(run.image, want);
}

}  // namespace
