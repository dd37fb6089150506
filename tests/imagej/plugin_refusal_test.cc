// What the Drovel Filter refuses: 8-bit images with a colour table, settings the library could not
// run with, volumes that cannot be one Java array, and scratch the library cannot allocate.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagej_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;

void expect_refused(const imagej::Run& run, const std::string& message, const Bytes& unchanged,
                    const std::string& what) {
  EXPECT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.output.find(message), std::string::npos) << what << "\n" << run.output;
  EXPECT_TRUE(run.plugin_progress.empty()) << what;
  EXPECT_EQ(run.image, unchanged) << what;
}

// An 8-bit image with a colour table (its values are indices of a palette,
// not brightness) is refused with a message that says what to convert it
// to; the plugin does not run, and both refusals leave the same image.
TEST(PluginRefusal, ColourTableImagesAreToldWhatToConvertTo) {
  const size_t plane = static_cast<size_t>(imagej::kEpiX) * imagej::kEpiY;
  std::vector<Bytes> left;
  for (const char* op : {"Smooth as a volume", "Detect edges"}) {
    const imagej::Run run =
        imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                           std::string("operation=[") + op + "]", {"--colour-table"});
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_NE(run.output.find("The Drovel Filter works on greyscale (8-bit, 16-bit and 32-bit) "
                              "and RGB images; this one is 8-bit with a colour table.\nConvert "
                              "it with Image > Type > 8-bit (or RGB Color) first."),
              std::string::npos)
        << op << "\n"
        << run.output;
    EXPECT_TRUE(run.plugin_progress.empty()) << op;
    EXPECT_EQ(run.image.size(), plane) << op;
    left.push_back(run.image);
  }
  EXPECT_EQ(left[0], left[1]);
}

TEST(PluginRefusal, SettingsTheLibraryCannotRunWith) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  struct Case {
    const char* options;
    const char* message;
  };
  const char* distance = "The distance threshold must be a number above 0 and below 11584.5 (";
  const char* volume_distance =
      "The distance threshold must be a number above 0 and below 322 for a volume (";
  const char* brightness = "The brightness threshold must be a whole number of at least 1";
  const char* geometric = "The geometric threshold must be a whole number from 1 to 3700";
  const Case cases[] = {
      {"operation=[Smooth slice by slice] distance_threshold=0", distance},
      {"operation=[Smooth as a volume] distance_threshold=-2", volume_distance},
      {"operation=[Smooth slice by slice] distance_threshold=NaN", distance},
      {"operation=[Smooth slice by slice] distance_threshold=four", distance},
      {"operation=[Smooth as a volume] distance_threshold=1e300", volume_distance},  // infinite
      {"operation=[Smooth as a volume] distance_threshold=1e-46", volume_distance},  // 0 as a float
      {"operation=[Smooth slice by slice] distance_threshold=3e8", distance},
      // Windows past 2^31 - 1 entries, which once overflowed the library's counters.
      {"operation=[Smooth as a volume] distance_threshold=340", volume_distance},
      {"operation=[Smooth as a volume] distance_threshold=322", volume_distance},
      {"operation=[Smooth slice by slice] distance_threshold=11600", distance},
      {"operation=[Smooth slice by slice] distance_threshold=16383.5", distance},
      {"operation=[Smooth slice by slice] brightness_threshold=0", brightness},
      {"operation=[Smooth as a volume] brightness_threshold=-20 flat_3x3", brightness},
      {"operation=[Detect edges] brightness_threshold=2.5", brightness},
      {"operation=[Detect edges] geometric_threshold=0", geometric},
      {"operation=[Edge strength] geometric_threshold=3701", geometric},
      {"operation=[Detect edges] edge_mask=37-pixel geometric_threshold=2775.5", geometric},
      // What was typed is quoted, not "NaN".
      {"operation=[Smooth slice by slice] distance_threshold=four",
       "The distance threshold must be a number above 0 and below 11584.5 (got \"four\")."},
      {"operation=[Smooth as a volume] per_axis x_distance=abc",
       "The X distance must be a number of pixels above 0 and below 322 for a volume (got "
       "\"abc\")."},
      {"operation=[Smooth as a volume] distance_threshold=0 scaled",
       "The distance threshold must be a number above 0 (got 0)."},
      // Every axis has the volume's limit, z too.
      {"operation=[Smooth as a volume] per_axis x_distance=1 y_distance=1 z_distance=400",
       "The Z distance must be a number of pixels above 0 and below 322 for a volume (got 400)."},
      {"operation=[Smooth slice by slice] per_axis x_distance=1 y_distance=11584.5",
       "The Y distance must be a number of pixels above 0 and below 11584.5 (got 11584.5)."},
      {"operation=[Smooth as a volume] distance_threshold=400 scaled",
       "is 400 pixels along x, and must be above 0 and below 322 for a volume in pixels."},
      {"operation=[Sharpen]", "\"Sharpen\" is not an operation of the Drovel Filter."},
      {"operation=[Detect edges] edge_mask=5x5", "\"5x5\" is not an edge mask (37-pixel or 3x3)."},
  };
  for (const auto& c : cases)
    expect_refused(imagej::run_plugin(test::sample_path("camera_512x512.pgm"), c.options),
                   c.message, camera, c.options);
}

// The library's OutOfMemoryError reaches the user as ImageJ's error, with
// what could not be allocated; nothing is changed. The allocation is made
// to fail: the enlarged copy of the volume (dt 1: a border of 3), of one
// slice, and the edge response map.
TEST(PluginRefusal, ScratchTheLibraryCannotAllocate) {
  const Bytes epi = imagej::epi_stack();
  struct Case {
    const char* options;
    size_t bytes;
    const char* what;
  };
  const size_t x = imagej::kEpiX, y = imagej::kEpiY, z = imagej::kEpiZ;
  const Case cases[] = {
      {"operation=[Smooth as a volume] distance_threshold=1", (x + 6) * (y + 6) * (z + 6) + 256,
       "enlarged copy"},
      {"operation=[Smooth slice by slice] distance_threshold=1", (x + 6) * (y + 6) + 256,
       "enlarged copy"},
      {"operation=[Edge strength]", x * y * 4, "response map"},
  };
  for (const Case& c : cases) {
    const std::string message =
        std::string("Not enough memory:\ndrovel: not enough memory for the ") + c.what + " (" +
        std::to_string(c.bytes) + " bytes)";
    expect_refused(imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), c.options,
                                      {"--fail-alloc=" + std::to_string(c.bytes)}),
                   message, epi, c.options);
  }
}

// 512 slices of 2048 x 2048 are 2^31 bytes, 9 more than a Java array holds;
// the slices share one array, so the test needs only 4 MB.
TEST(PluginRefusal, VolumeTooLargeForOneJavaArray) {
  const imagej::Run run = imagej::run_driver({"huge", "operation=[Smooth as a volume] flat_3x3"});
  EXPECT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.output.find("This stack is too large to smooth as a volume: 2048 x 2048 x 512 = "
                            "2147483648 bytes, and a volume must fit in one Java array of at most "
                            "2147483639 bytes."),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("changed 0\n"), std::string::npos) << run.output;
}

TEST(PluginRefusal, VirtualStackCannotBeSmoothedAsAVolume) {
  const imagej::Run run = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"),
                                             "operation=[Smooth as a volume]", {"--virtual"});
  expect_refused(
      run, "Smoothing as a volume needs the whole stack in memory, and this is a virtual stack.",
      imagej::epi_stack(), "virtual");
}

}  // namespace
