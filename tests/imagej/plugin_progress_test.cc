// What ImageJ's progress bar is shown while the Drovel Filter runs: the
// library's reports of every native call, made into one bar for the run.
#include <algorithm>
#include <cstdio>
#include <sstream>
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

// Together with ImageJ's own reports (before each slice of a stack, full at
// the end) the bar never runs backwards and ends full.
void expect_one_bar(const std::vector<double>& progress) {
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// The volume smoothing reports before each slice, counting in its enlarged
// copy (from 1 with the flat block, from 0 with a Gaussian): ImageJ must see
// s / 24 before slice s either way, then the full bar.
TEST(PluginProgress, VolumeReportsBeforeEachSlice) {
  for (const char* mask : {"distance_threshold=1", "distance_threshold=1 flat_3x3"}) {
    const imagej::Run run =
        imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                           std::string("operation=[Smooth as a volume] ") + mask);
    ASSERT_TRUE(run.finished) << run.output;
    std::vector<double> want;
    for (int s = 0; s < kEpiZ; ++s) want.push_back(s / 24.0);
    EXPECT_EQ(run.plugin_progress, want) << mask;
    expect_one_bar(run.progress);
  }
}

// A hyperstack of 2 channels x 12 slices is two volumes, each smoothed by
// itself; the bar runs once over both.
TEST(PluginProgress, HyperstackVolumesShareOneBar) {
  const Bytes epi = imagej::epi_stack();
  const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                                             "operation=[Smooth as a volume] distance_threshold=1",
                                             {"--hyperstack=2,12,1"});
  ASSERT_TRUE(run.finished) << run.output;
  std::vector<double> want;
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < 12; ++s) want.push_back((c + s / 12.0) / 2);
  EXPECT_EQ(run.plugin_progress, want);
  expect_one_bar(run.progress);

  // Channels alternate in ImageJ's stack: slice z of channel c is image 2 z + c.
  const size_t plane = static_cast<size_t>(kEpiX) * kEpiY;
  Bytes expected(epi.size());
  for (int c = 0; c < 2; ++c) {
    Bytes volume;
    for (int z = 0; z < 12; ++z)
      volume.insert(volume.end(), epi.begin() + (2 * z + c) * plane,
                    epi.begin() + (2 * z + c + 1) * plane);
    volume = imagej::smooth_volume(volume, kEpiX, kEpiY, 12, false, 1, 20, false);
    for (int z = 0; z < 12; ++z)
      std::copy(volume.begin() + z * plane, volume.begin() + (z + 1) * plane,
                expected.begin() + (2 * z + c) * plane);
  }
  EXPECT_EQ(run.image, expected);
}

// The slice smoothing runs once per slice, each call reporting (0, 1) after
// its one slice: ImageJ must see (k + 1) / 24 once k + 1 slices are done,
// not a full bar each time, also when ImageJ runs the slices on several
// threads (whose own reports then come in any order).
TEST(PluginProgress, SliceCallsAddUpToOneBar) {
  for (const char* threads : {"--threads=1", "--threads=4"}) {
    const imagej::Run run = imagej::run_plugin(
        test::sample_path("epi_128x96x24.tif"),
        "operation=[Smooth slice by slice] distance_threshold=1 brightness_threshold=20 stack",
        {threads});
    ASSERT_TRUE(run.finished) << run.output;
    expect_one_bar(run.plugin_progress);
    if (std::string(threads) == "--threads=1") expect_one_bar(run.progress);
    std::vector<double> want;
    for (int k = 0; k < kEpiZ; ++k) want.push_back((k + 1) / 24.0);
    EXPECT_EQ(run.plugin_progress, want) << threads;
  }
}

// Esc during a long volume run (dt 6 is seconds of work) cancels it at the
// next report: the stack is left exactly as it was, and ImageJ goes on to
// run the filter again, on the unchanged stack, as usual.
TEST(PluginProgress, EscCancelsAVolumeRunAndLeavesTheStackUnchanged) {
  const imagej::Run run = imagej::run_plugin(
      test::sample_path("epi_128x96x24.tif"), "operation=[Smooth as a volume] distance_threshold=6",
      {"--escape-at-progress", "--then=operation=[Smooth as a volume] distance_threshold=1"});
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.output.find("pressing Esc"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("escape pending false"), std::string::npos) << run.output;
  // The cancelled run: its first report, then the full bar; the second run:
  // a report before each slice.
  std::vector<double> want = {0.0, 1.0};
  for (int s = 0; s < kEpiZ; ++s) want.push_back(s / 24.0);
  EXPECT_EQ(run.plugin_progress, want);
  EXPECT_EQ(run.image,
            imagej::smooth_volume(imagej::epi_stack(), kEpiX, kEpiY, kEpiZ, false, 1, 20, false));
}

// Esc during a stack run slice by slice, pressed once the first slice is
// done: the slices finished get their originals back and those under way
// stop, so the stack is as it was, on one thread or several.
TEST(PluginProgress, EscCancelsAStackRunAndLeavesEverySliceUnchanged) {
  for (const char* threads : {"--threads=1", "--threads=4"}) {
    const imagej::Run run =
        imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                           "operation=[Smooth slice by slice] distance_threshold=3 stack",
                           {"--escape-at-progress", threads});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_NE(run.output.find("pressing Esc"), std::string::npos) << run.output;
    EXPECT_EQ(run.image, imagej::epi_stack()) << threads;
  }
}

// Esc pressed from within the library's first stop poll of a volume run
// (dt 10: a window of 43^3 voxels, many polls to a slice) is heard at that
// poll: no report after it, only the full bar, and the stack exactly as it
// was.
TEST(PluginProgress, EscWithinASliceCancelsAVolumeRun) {
  const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                                             "operation=[Smooth as a volume] distance_threshold=10",
                                             {"--escape-at-poll"});
  ASSERT_TRUE(run.finished) << run.output;
  const size_t esc = run.output.find("pressing Esc at a poll\n");
  ASSERT_NE(esc, std::string::npos) << run.output;
  // Before it the reports of the slices begun, after it the full bar alone.
  std::vector<double> before, after;
  std::istringstream lines(run.output);
  size_t at = 0;
  for (std::string line; std::getline(lines, line); at += line.size() + 1) {
    double value;
    char source[16];
    if (std::sscanf(line.c_str(), "progress %lf %15s", &value, source) == 2 &&
        std::string(source) == "plugin")
      (at < esc ? before : after).push_back(value);
  }
  ASSERT_FALSE(before.empty());
  ASSERT_LT(before.size(), static_cast<size_t>(kEpiZ));
  for (size_t s = 0; s < before.size(); ++s) EXPECT_EQ(before[s], s / 24.0);
  EXPECT_EQ(after, std::vector<double>{1.0}) << run.output;
  EXPECT_EQ(run.image, imagej::epi_stack());
}

}  // namespace
