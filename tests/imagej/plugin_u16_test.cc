// The Drovel Filter on 16-bit stacks in real ImageJ: the real 16-bit EPI
// stack (samples/epi16_128x96x24.tif) through every operation against the
// library's 16-bit routines, the default brightness threshold taken from the
// stack's range, 8-bit data converted to 16 bits giving the 8-bit result,
// selections, and the 16-bit refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagej_runner.h"
#include "test_support.h"

namespace {

using imagej::kEpiX;
using imagej::kEpiY;
using imagej::kEpiZ;
using imagej::Samples;
using test::Bytes;

enum class Op { kSlices, kVolume, kEdges, kStrength };

struct Case {
  const char* options;
  Op op;
  bool flat;  // smoothing: the flat block; edges: the 3x3 mask
  float dt;
  int bt;
  bool exclude;  // smoothing: centre left out; edges: thinning
  int drawing_mode;
};

Samples expected(const Case& c, const Samples& in) {
  switch (c.op) {
    case Op::kSlices:
      return imagej::smooth_slices_u16(in, kEpiX, kEpiY, kEpiZ, c.flat, c.dt, c.bt, c.exclude);
    case Op::kVolume:
      return imagej::smooth_volume_u16(in, kEpiX, kEpiY, kEpiZ, c.flat, c.dt, c.bt, c.exclude);
    case Op::kEdges:
      return imagej::edge_slices_u16(in, kEpiX, kEpiY, kEpiZ, c.flat, false, c.exclude, 2775, c.bt,
                                     c.drawing_mode);
    case Op::kStrength:
      return imagej::edge_slices_u16(in, kEpiX, kEpiY, kEpiZ, c.flat, true, false, 2775, c.bt, 0);
  }
  return in;
}

std::string epi16() { return test::sample_path("epi16_128x96x24.tif"); }

// The stack spans 0..1162, so a brightness threshold left out is
// round(20 * 1162 / 255) = 91, the share of the range that 20 is of 0..255.
constexpr int kDefaultBt = 91;

TEST(PluginU16, RealStackEachOperationMatchesTheLibrary) {
  const Samples epi = imagej::epi16_stack();
  const Case cases[] = {
      // No options at all, headless: the defaults, the whole stack.
      {"-", Op::kSlices, false, 4, kDefaultBt, false, 0},
      {"operation=[Smooth slice by slice] distance_threshold=1.5 brightness_threshold=120 "
       "leave_out_centre stack",
       Op::kSlices, false, 1.5f, 120, true, 0},
      {"operation=[Smooth slice by slice] flat_3x3 leave_out_centre stack", Op::kSlices, true, 4,
       kDefaultBt, true, 0},
      {"operation=[Smooth as a volume] distance_threshold=1 leave_out_centre", Op::kVolume, false,
       1, kDefaultBt, true, 0},
      {"operation=[Smooth as a volume] brightness_threshold=300 flat_3x3", Op::kVolume, true, 4,
       300, false, 0},
      {"operation=[Detect edges] edge_mask=37-pixel thin_edges white_rings stack", Op::kEdges,
       false, 4, kDefaultBt, true, 0},
      {"operation=[Detect edges] brightness_threshold=150 edge_mask=3x3 stack", Op::kEdges, true, 4,
       150, false, 1},
      {"operation=[Edge strength] stack", Op::kStrength, false, 4, kDefaultBt, false, 0},
      {"operation=[Edge strength] brightness_threshold=60 edge_mask=3x3 stack", Op::kStrength, true,
       4, 60, false, 0},
  };
  for (const Case& c : cases) {
    const imagej::Run run = imagej::run_plugin(epi16(), c.options);
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.output.find("exception"), std::string::npos) << run.output;
    const Samples got = imagej::little_endian_samples(run.image);
    const Samples want = expected(c, epi);
    EXPECT_NE(want, epi) << c.options;
    EXPECT_EQ(got, want) << c.options;
    // The strength fills 0..65535 and is shown so; drawn edges keep the
    // stack's range, so that the image under them stays visible.
    const bool strength = c.op == Op::kStrength;
    EXPECT_EQ(run.output.find("display 0.0 65535.0\n") != std::string::npos, strength)
        << c.options << "\n"
        << run.output;
  }
}

// An 8-bit stack converted to 16 bits keeps its values 0..255; with the
// same thresholds every smoothing gives the 8-bit result widened, and edge
// detection marks the same pixels (white 65535 where 8 bits draw 255).
TEST(PluginU16, ByteRangeStackGivesTheByteResultWidened) {
  const std::vector<std::string> options = {
      "operation=[Smooth slice by slice] distance_threshold=1.5 brightness_threshold=20 "
      "leave_out_centre stack",
      "operation=[Smooth as a volume] distance_threshold=1 brightness_threshold=20",
      "operation=[Detect edges] brightness_threshold=20 thin_edges stack",
      "operation=[Detect edges] brightness_threshold=20 white_rings stack",
  };
  const Bytes epi = imagej::epi_stack();
  for (const std::string& o : options) {
    const imagej::Run narrow = imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), o);
    const imagej::Run wide =
        imagej::run_plugin(test::sample_path("epi_128x96x24.tif"), o, {"--16-bit"});
    ASSERT_TRUE(wide.finished) << wide.output;
    EXPECT_NE(narrow.image, epi) << o;
    const Samples got = imagej::little_endian_samples(wide.image);
    ASSERT_EQ(got.size(), narrow.image.size()) << o;
    const bool edges = o.find("edges") != std::string::npos;
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // A drawn white is 65535; an untouched 255 stays 255.
      const bool white = edges && got[i] == 65535 && narrow.image[i] == 255;
      differ += !white && got[i] != narrow.image[i];
    }
    EXPECT_EQ(differ, 0u) << o;
  }
}

// Inside the selection the whole stack's result; outside the 16-bit
// samples as they were.
TEST(PluginU16, OnlyTheSelectionChanges) {
  const Samples epi = imagej::epi16_stack();
  const Case slices = {"operation=[Smooth slice by slice] distance_threshold=1.5 stack",
                       Op::kSlices,
                       false,
                       1.5f,
                       kDefaultBt,
                       false,
                       0};
  const Case volume = {"operation=[Smooth as a volume] distance_threshold=1",
                       Op::kVolume,
                       false,
                       1,
                       kDefaultBt,
                       false,
                       0};
  const Case edges = {"operation=[Detect edges] thin_edges white_rings stack",
                      Op::kEdges,
                      false,
                      4,
                      kDefaultBt,
                      true,
                      0};
  struct Selected {
    Case c;
    const char* selection;
  };
  for (const Selected& s :
       {Selected{slices, "--rect=20,10,50,40"}, Selected{volume, "--oval=30,20,61,45"},
        Selected{edges, "--oval=30,20,61,45"}}) {
    const imagej::Run run = imagej::run_plugin(epi16(), s.c.options, {s.selection, "--mask"});
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.mask.size(), static_cast<size_t>(kEpiX) * kEpiY) << s.selection;
    const Samples whole = expected(s.c, epi);
    Samples want = epi;
    for (size_t i = 0; i < want.size(); ++i)
      if (run.mask[i % run.mask.size()]) want[i] = whole[i];
    EXPECT_NE(want, whole) << s.selection;
    EXPECT_EQ(imagej::little_endian_samples(run.image), want) << s.c.options << " " << s.selection;
  }
}

void expect_refused(const imagej::Run& run, const std::string& message, const Samples& unchanged,
                    const std::string& what) {
  EXPECT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.output.find(message), std::string::npos) << what << "\n" << run.output;
  EXPECT_TRUE(run.plugin_progress.empty()) << what;
  EXPECT_EQ(imagej::little_endian_samples(run.image), unchanged) << what;
}

// A threshold past the 16-bit grey levels, and scratch the library cannot
// allocate (the 16-bit enlarged copy, two bytes a sample), change nothing.
TEST(PluginU16, Refusals) {
  const Samples epi = imagej::epi16_stack();
  expect_refused(imagej::run_plugin(epi16(), "operation=[Detect edges] brightness_threshold=65536"),
                 "The brightness threshold must be a whole number from 1 to 65535 for a 16-bit "
                 "image (got 65536).",
                 epi, "bt 65536");
  const size_t x = kEpiX, y = kEpiY, z = kEpiZ;
  const size_t bytes = 2 * ((x + 6) * (y + 6) * (z + 6) + 256);
  expect_refused(imagej::run_plugin(epi16(), "operation=[Smooth as a volume] distance_threshold=1",
                                    {"--fail-alloc=" + std::to_string(bytes)}),
                 "Not enough memory:\ndrovel: not enough memory for the enlarged copy (" +
                     std::to_string(bytes) + " bytes)",
                 epi, "enlarged copy");
}

}  // namespace
