// The smoothing operations of the Drovel Filter run in real ImageJ on the
// real samples, voxel for voxel against the library called directly.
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

struct Smoothing {
  const char* options;
  bool volume;
  bool flat;
  float dt;
  int bt;
  bool exclude;
};

Bytes expected(const Smoothing& c, const Bytes& in, int x, int y, int z) {
  return c.volume ? imagej::smooth_volume(in, x, y, z, c.flat, c.dt, c.bt, c.exclude)
                  : imagej::smooth_slices(in, x, y, z, c.flat, c.dt, c.bt, c.exclude);
}

void expect_finished(const imagej::Run& run) {
  EXPECT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.output.find("exception"), std::string::npos) << run.output;
}

TEST(PluginSmoothing, RealStackMatchesTheLibrary) {
  const Bytes epi = imagej::epi_stack();
  const Smoothing cases[] = {
      // No options at all, headless: the dialog's defaults, the whole stack.
      {"-", false, false, 4, 20, false},
      {"operation=[Smooth slice by slice] distance_threshold=1.5 brightness_threshold=20 "
       "leave_out_centre stack",
       false, false, 1.5f, 20, true},
      {"operation=[Smooth slice by slice] brightness_threshold=12 flat_3x3 leave_out_centre stack",
       false, true, 4, 12, true},
      {"operation=[Smooth as a volume]", true, false, 4, 20, false},
      {"operation=[Smooth as a volume] distance_threshold=0.75 brightness_threshold=30 "
       "leave_out_centre",
       true, false, 0.75f, 30, true},
      {"operation=[Smooth as a volume] distance_threshold=-1 flat_3x3 brightness_threshold=20",
       true, true, -1, 20, false},
  };
  for (const auto& c : cases) {
    const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), c.options);
    expect_finished(run);
    EXPECT_NE(run.image, epi) << c.options;
    EXPECT_EQ(run.image, expected(c, epi, kEpiX, kEpiY, kEpiZ)) << c.options;
  }
}

TEST(PluginSmoothing, TwoDimensionalSampleMatchesTheLibrary) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  const Smoothing cases[] = {
      {"operation=[Smooth slice by slice] distance_threshold=2 brightness_threshold=25", false,
       false, 2, 25, false},
      // A single image is a volume of one slice.
      {"operation=[Smooth as a volume] distance_threshold=1 brightness_threshold=20 "
       "leave_out_centre",
       true, false, 1, 20, true},
  };
  for (const auto& c : cases) {
    const imagej::Run run = imagej::run_plugin(test::sample_path("camera_512x512.pgm"), c.options);
    expect_finished(run);
    EXPECT_EQ(run.image, expected(c, camera, x, y, 1)) << c.options;
  }
}

TEST(PluginSmoothing, WithoutTheStackKeyOnlyTheCurrentSliceIsSmoothed) {
  const Bytes epi = imagej::epi_stack();
  const imagej::Run run = imagej::run_plugin(
      test::sample_path("epi_128x96x24.tif"),
      "operation=[Smooth slice by slice] distance_threshold=1 brightness_threshold=20",
      {"--slice=7"});
  expect_finished(run);
  const size_t plane = static_cast<size_t>(kEpiX) * kEpiY;
  Bytes want = epi;
  const Bytes seventh(epi.begin() + 6 * plane, epi.begin() + 7 * plane);
  const Bytes smoothed = imagej::smooth_slices(seventh, kEpiX, kEpiY, 1, false, 1, 20, false);
  std::copy(smoothed.begin(), smoothed.end(), want.begin() + 6 * plane);
  EXPECT_EQ(run.image, want);
}

// Inside the selection the result is that of the whole image, so pixels at
// the selection's border see their real neighbours; outside nothing changes.
TEST(PluginSmoothing, OnlyTheSelectionChanges) {
  const Bytes epi = imagej::epi_stack();
  const Smoothing slices = {"operation=[Smooth slice by slice] distance_threshold=1.5 stack",
                            false,
                            false,
                            1.5f,
                            20,
                            false};
  const Smoothing volume = {
      "operation=[Smooth as a volume] distance_threshold=1", true, false, 1, 20, false};
  struct Case {
    Smoothing smoothing;
    const char* selection;
  };
  const Case cases[] = {{slices, "--rect=20,10,50,40"},
                        {slices, "--oval=30,20,61,45"},
                        {volume, "--rect=-5,50,40,80"},
                        {volume, "--oval=30,20,61,45"}};
  for (const auto& c : cases) {
    const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                                               c.smoothing.options, {c.selection, "--mask"});
    expect_finished(run);
    ASSERT_EQ(run.mask.size(), static_cast<size_t>(kEpiX) * kEpiY) << c.selection;
    const Bytes whole = expected(c.smoothing, epi, kEpiX, kEpiY, kEpiZ);
    Bytes want = epi;
    for (size_t i = 0; i < want.size(); ++i)
      if (run.mask[i % run.mask.size()]) want[i] = whole[i];
    EXPECT_NE(want, whole) << c.selection;
    EXPECT_EQ(run.image, want) << c.smoothing.options << " " << c.selection;
  }
}

TEST(PluginSmoothing, UndoRestoresASingleImage) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  for (const char* op : {"Smooth slice by slice", "Smooth as a volume"}) {
    const imagej::Run run =
        imagej::run_plugin(test::sample_path("camera_512x512.pgm"),
                           std::string("operation=[") + op + "] distance_threshold=1", {"--undo"});
    expect_finished(run);
    EXPECT_EQ(run.image, camera) << op;
  }
}

// ImageJ's undo keeps one slice: after a volume smoothing it must not put
// back that slice alone.
TEST(PluginSmoothing, UndoLeavesASmoothedVolumeWhole) {
  const Bytes epi = imagej::epi_stack();
  const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                                             "operation=[Smooth as a volume] distance_threshold=1",
                                             {"--slice=3", "--undo"});
  expect_finished(run);
  EXPECT_EQ(run.image, imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 1, 20, false));
}

}  // namespace

namespace {

// The bundled stack is calibrated 2 x 2 x 2.2 mm: with scaled units a
// distance threshold of 2 mm is 1, 1 and 2 / 2.2 voxels, each worked out in
// double and handed on as a float, as ImageJ's own filters scale. The
// library's per-axis routines give the expected bytes.
TEST(PluginSmoothing, ScaledUnitsAndPerAxisDistances) {
  const Bytes epi = imagej::epi_stack();
  const float z_of_2mm = static_cast<float>(2 / 2.2);
  struct Case {
    const char* options;
    bool volume;
    imagej::AxisThresholds dt;
    bool exclude;
  };
  const Case cases[] = {
      {"operation=[Smooth as a volume] distance_threshold=2 scaled leave_out_centre",
       true,
       {1, 1, z_of_2mm},
       true},
      {"operation=[Smooth slice by slice] distance_threshold=3 scaled stack",
       false,
       {1.5f, 1.5f, 0},
       false},
      {"operation=[Smooth as a volume] per_axis x_distance=1 y_distance=0.5 z_distance=2",
       true,
       {1, 0.5f, 2},
       false},
      {"operation=[Smooth slice by slice] per_axis x_distance=0.6 y_distance=1.7 stack",
       false,
       {0.6f, 1.7f, 0},
       false},
  };
  for (const Case& c : cases) {
    const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), c.options);
    expect_finished(run);
    const Bytes want =
        c.volume ? imagej::smooth_volume_axes(epi, kEpiX, kEpiY, kEpiZ, c.dt, 20, c.exclude)
                 : imagej::smooth_slices_axes(epi, kEpiX, kEpiY, kEpiZ, c.dt, 20, c.exclude);
    EXPECT_EQ(run.image, want) << c.options;
  }
  // The voxels' depth matters: 2 mm is not 1 voxel on every axis.
  EXPECT_NE(imagej::smooth_volume_axes(epi, kEpiX, kEpiY, kEpiZ, {1, 1, z_of_2mm}, 20, true),
            imagej::smooth_volume(epi, kEpiX, kEpiY, kEpiZ, false, 1, 20, true));

  // An image without a calibration: scaled units are pixels.
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  const imagej::Run run =
      imagej::run_plugin(test::sample_path("camera_512x512.pgm"),
                         "operation=[Smooth slice by slice] distance_threshold=2 scaled");
  expect_finished(run);
  EXPECT_EQ(run.image, imagej::smooth_slices(camera, x, y, 1, false, 2, 20, false));
}

// ImageJ runs the slices of a stack on its threads at once, each slice on
// one library thread: the bytes are those of one thread doing them in turn.
TEST(PluginSmoothing, SlicesOnManyThreadsAreTheSlicesOnOne) {
  const char* operations[] = {
      "operation=[Smooth slice by slice] distance_threshold=1.5 leave_out_centre stack",
      "operation=[Detect edges] stack",
      "operation=[Edge strength] edge_mask=3x3 stack",
  };
  for (const char* options : operations)
    for (const char* depth : {"", "--16-bit"}) {
      std::vector<std::string> one = {"--threads=1"}, many = {"--threads=6"};
      if (*depth) {
        one.push_back(depth);
        many.push_back(depth);
      }
      const imagej::Run sequential =
          imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), options, one);
      const imagej::Run parallel =
          imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), options, many);
      expect_finished(sequential);
      expect_finished(parallel);
      EXPECT_EQ(parallel.image, sequential.image) << options << " " << depth;
    }
  const imagej::Run run =
      imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), operations[0], {"--threads=6"});
  EXPECT_EQ(run.image,
            imagej::smooth_slices(imagej::epi_stack(), kEpiX, kEpiY, kEpiZ, false, 1.5f, 20, true));
}

}  // namespace
