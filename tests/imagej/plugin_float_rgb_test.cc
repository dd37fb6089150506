// The Drovel Filter on 32-bit and RGB images in real ImageJ. A 32-bit stack
// goes through the 16-bit routines: quantised over each slice's range (the
// whole stack's for a volume, or the display range when asked), NaN pixels
// as the range's low end for the call and NaN afterwards, and mapped back;
// the results are those of the library's 16-bit routines on those levels,
// bit for bit. An RGB stack is smoothed channel by channel, its edge
// strength is each channel's, and its edges are found on its brightness.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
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

constexpr size_t kPlane = static_cast<size_t>(kEpiX) * kEpiY;
// The driver's --float=0.25,-5: every sample v * 0.25 - 5, exact in floats.
constexpr float kScale = 0.25f, kOffset = -5.0f;
// Samples made NaN (stack indices): in slice 1, slice 3 and the last slice.
const std::vector<size_t> kNan = {100, 2 * kPlane + 5000, 23 * kPlane + 777};

std::string epi() { return test::sample_path("epi_128x96x24.tif"); }

std::vector<float> floats_of(const Bytes& bytes) {
  std::vector<float> f(bytes.size() / 4);
  std::memcpy(f.data(), bytes.data(), 4 * f.size());
  return f;
}

std::vector<float> float_input() {
  const Bytes e = imagej::epi_stack();
  std::vector<float> f(e.size());
  for (size_t i = 0; i < e.size(); ++i) f[i] = e[i] * kScale + kOffset;
  for (size_t i : kNan) f[i] = std::numeric_limits<float>::quiet_NaN();
  return f;
}

struct Span {
  double lo, hi;
};

// The finite range of samples [begin, end).
Span finite_range(const std::vector<float>& f, size_t begin, size_t end) {
  double lo = INFINITY, hi = -INFINITY;
  for (size_t i = begin; i < end; ++i)
    if (std::isfinite(f[i])) lo = std::min(lo, double{f[i]}), hi = std::max(hi, double{f[i]});
  return {lo, hi};
}

// Math.round of Java: halves up.
long java_round(double v) { return static_cast<long>(std::floor(v + 0.5)); }

int levels_of(double bt, Span s) {
  return static_cast<int>(std::clamp<long>(java_round(bt * 65535 / (s.hi - s.lo)), 1, 65535));
}

enum class Op { kSlices, kVolume, kEdges, kStrength };

// What the plugin must make of the float stack: each part (a slice, or the
// whole stack) quantised over its span, the 16-bit routine, mapped back.
std::vector<float> expected_float(const std::vector<float>& in, Op op, double bt,
                                  const Span* display, float dt, bool exclude) {
  std::vector<float> out = in;
  const size_t part = op == Op::kVolume ? in.size() : kPlane;
  for (size_t begin = 0; begin < in.size(); begin += part) {
    const Span s = display ? *display : finite_range(in, begin, begin + part);
    Samples q(part);
    for (size_t i = 0; i < part; ++i) {
      const float v = in[begin + i];
      if (std::isnan(v)) continue;  // level 0
      const double x = std::nearbyint((v - s.lo) / (s.hi - s.lo) * 65535.0);
      q[i] = static_cast<std::uint16_t>(std::clamp(x, 0.0, 65535.0));
    }
    const int level = levels_of(bt, s);
    const int z = static_cast<int>(part / kPlane);
    switch (op) {
      case Op::kSlices:
        q = imagej::smooth_slices_u16(q, kEpiX, kEpiY, z, false, dt, level, exclude);
        break;
      case Op::kVolume:
        q = imagej::smooth_volume_u16(q, kEpiX, kEpiY, z, false, dt, level, exclude);
        break;
      case Op::kEdges:
        q = imagej::edge_slices_u16(q, kEpiX, kEpiY, z, false, false, true, 2775, level, 0);
        break;
      case Op::kStrength:
        q = imagej::edge_slices_u16(q, kEpiX, kEpiY, z, false, true, false, 2775, level, 0);
        break;
    }
    for (size_t i = 0; i < part; ++i)
      if (!std::isnan(in[begin + i]))
        out[begin + i] = static_cast<float>(s.lo + q[i] * (s.hi - s.lo) / 65535);
  }
  return out;
}

// Float results compared bit for bit (NaN included).
void expect_same_floats(const std::vector<float>& got, const std::vector<float>& want,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &want[i], 4) != 0 && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << what << ": first at " << first << " got " << got[first] << " want "
                        << want[first];
}

TEST(PluginFloat, EachOperationIsThe16BitRoutineOnTheQuantisedStack) {
  const std::vector<float> in = float_input();
  // The stack spans -5 .. 58.75 (epi 0..255): the default threshold is
  // 20 / 255 of 63.75, 5 in the image's units.
  const Span display{0, 40};
  struct Case {
    std::string options;
    std::vector<std::string> extra;
    Op op;
    double bt;
    const Span* display;
    float dt;
    bool exclude;
  };
  const Case cases[] = {
      {"operation=[Smooth slice by slice] distance_threshold=1.5 stack",
       {},
       Op::kSlices,
       5,
       nullptr,
       1.5f,
       false},
      {"operation=[Smooth slice by slice] brightness_threshold=2.5 distance_threshold=1 "
       "leave_out_centre stack",
       {},
       Op::kSlices,
       2.5,
       nullptr,
       1,
       true},
      {"operation=[Smooth as a volume] brightness_threshold=3.3 distance_threshold=1",
       {},
       Op::kVolume,
       3.3,
       nullptr,
       1,
       false},
      {"operation=[Detect edges] brightness_threshold=4 thin_edges white_rings stack",
       {},
       Op::kEdges,
       4,
       nullptr,
       0,
       false},
      {"operation=[Edge strength] stack", {}, Op::kStrength, 5, nullptr, 0, false},
      // Over the display range: samples beyond it are clipped to its ends.
      {"operation=[Smooth slice by slice] brightness_threshold=2 distance_threshold=1 "
       "float_range=[Display range] stack",
       {"--display=0,40"},
       Op::kSlices,
       2,
       &display,
       1,
       false},
      {"operation=[Smooth as a volume] brightness_threshold=2 distance_threshold=1 "
       "float_range=[Display range]",
       {"--display=0,40"},
       Op::kVolume,
       2,
       &display,
       1,
       false},
  };
  std::string nan = "--nan=";
  for (size_t i : kNan) nan += std::to_string(i) + (i == kNan.back() ? "" : ",");
  for (const Case& c : cases) {
    std::vector<std::string> extra = {"--float=0.25,-5", nan};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    const imagej::Run run = imagej::run_plugin(epi(), c.options, extra);
    ASSERT_TRUE(run.finished) << run.output;
    expect_same_floats(floats_of(run.image),
                       expected_float(in, c.op, c.bt, c.display, c.dt, c.exclude), c.options);
  }
}

// A double as Java prints it, for the quarters these samples are.
std::string java_double(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v == std::floor(v) ? "%.1f" : "%g", v);
  return text;
}

// The drawn edges keep the image's display range; the strength shows its
// own, the range its levels stand for (the slice's data range).
TEST(PluginFloat, EdgesKeepTheDisplayRangeAndTheStrengthGetsItsOwn) {
  const imagej::Run edges = imagej::run_plugin(epi(), "operation=[Detect edges] stack",
                                               {"--float=0.25,-5", "--display=0,40"});
  EXPECT_NE(edges.output.find("display 0.0 40.0\n"), std::string::npos) << edges.output;
  const Span first = finite_range(float_input(), 0, kPlane);
  const imagej::Run strength =
      imagej::run_plugin(epi(), "operation=[Edge strength]", {"--float=0.25,-5", "--display=0,40"});
  const std::string shown = "display " + java_double(first.lo) + " " + java_double(first.hi);
  EXPECT_NE(strength.output.find(shown + "\n"), std::string::npos) << shown << "\n"
                                                                   << strength.output;
}

TEST(PluginFloat, Refusals) {
  for (const char* bt : {"0", "-1", "x"}) {
    const imagej::Run run = imagej::run_plugin(epi(),
                                               std::string("operation=[Smooth slice by slice] "
                                                           "brightness_threshold=") +
                                                   bt + " stack",
                                               {"--float=0.25,-5"});
    EXPECT_NE(run.output.find("The brightness threshold must be a number above 0 in the image's "
                              "units (got "),
              std::string::npos)
        << bt << "\n"
        << run.output;
    EXPECT_TRUE(run.plugin_progress.empty()) << bt;
  }
}

// RGB, as ImageJ's own filters take it: each channel by itself.
std::vector<Bytes> channels_of_rgb_stack() {
  const Bytes e = imagej::epi_stack();
  std::vector<Bytes> c(3, Bytes(e.size()));
  for (size_t i = 0; i < e.size(); ++i) {
    c[0][i] = e[i];
    c[1][i] = static_cast<std::uint8_t>(255 - e[i]);
    c[2][i] = static_cast<std::uint8_t>(e[i] / 2);
  }
  return c;
}

// The driver's pixels: little-endian ints 0xAARRGGBB, bytes B, G, R, A.
std::vector<Bytes> channels_of_run(const Bytes& image) {
  std::vector<Bytes> c(3, Bytes(image.size() / 4));
  for (size_t i = 0; i < c[0].size(); ++i)
    for (int k = 0; k < 3; ++k) c[k][i] = image[4 * i + 2 - k];
  return c;
}

TEST(PluginRgb, EachChannelAsAnImageOfItsOwn) {
  const std::vector<Bytes> in = channels_of_rgb_stack();
  struct Case {
    std::string options;
    Op op;
  };
  const Case cases[] = {
      {"operation=[Smooth slice by slice] distance_threshold=1.5 brightness_threshold=25 "
       "leave_out_centre stack",
       Op::kSlices},
      {"operation=[Smooth as a volume] distance_threshold=1 brightness_threshold=20", Op::kVolume},
      {"operation=[Edge strength] brightness_threshold=20 stack", Op::kStrength},
  };
  for (const Case& c : cases) {
    const imagej::Run run = imagej::run_plugin(epi(), c.options, {"--rgb-stack"});
    ASSERT_TRUE(run.finished) << run.output;
    const std::vector<Bytes> got = channels_of_run(run.image);
    for (int k = 0; k < 3; ++k) {
      Bytes want;
      switch (c.op) {
        case Op::kSlices:
          want = imagej::smooth_slices(in[k], kEpiX, kEpiY, kEpiZ, false, 1.5f, 25, true);
          break;
        case Op::kVolume:
          want = imagej::smooth_volume(in[k], kEpiX, kEpiY, kEpiZ, false, 1, 20, false);
          break;
        default:
          want = imagej::edge_slices(in[k], kEpiX, kEpiY, kEpiZ, false, true, false, 2775, 20, 0);
          break;
      }
      EXPECT_EQ(got[k], want) << c.options << " channel " << k;
    }
  }
}

// Edges are found on the brightness and drawn over the colours: on a grey
// RGB stack every channel is the 8-bit result, edges black in white rings
// where the image itself is black or white too. On the coloured stack the
// same drawing: every pixel is its own colour, black or white.
TEST(PluginRgb, EdgesAreFoundOnTheBrightnessAndDrawnOverTheColours) {
  const Bytes e = imagej::epi_stack();
  const imagej::Run grey = imagej::run_plugin(
      epi(), "operation=[Detect edges] brightness_threshold=20 thin_edges white_rings stack",
      {"--grey-rgb"});
  ASSERT_TRUE(grey.finished) << grey.output;
  const Bytes want = imagej::edge_slices(e, kEpiX, kEpiY, kEpiZ, false, false, true, 2775, 20, 0);
  for (const Bytes& channel : channels_of_run(grey.image)) EXPECT_EQ(channel, want);

  const imagej::Run coloured = imagej::run_plugin(
      epi(), "operation=[Detect edges] brightness_threshold=20 thin_edges white_rings stack",
      {"--rgb-stack"});
  ASSERT_TRUE(coloured.finished) << coloured.output;
  const std::vector<Bytes> in = channels_of_rgb_stack();
  const std::vector<Bytes> got = channels_of_run(coloured.image);
  size_t black = 0, white = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    const bool same = got[0][i] == in[0][i] && got[1][i] == in[1][i] && got[2][i] == in[2][i];
    const bool is_black = got[0][i] == 0 && got[1][i] == 0 && got[2][i] == 0;
    const bool is_white = got[0][i] == 255 && got[1][i] == 255 && got[2][i] == 255;
    ASSERT_TRUE(same || is_black || is_white) << i;
    black += is_black && !same;
    white += is_white && !same;
  }
  EXPECT_GT(black, 0u);
  EXPECT_GT(white, 0u);
}

// Undo puts a single RGB image back, as for the other single images.
TEST(PluginRgb, UndoRestoresASingleImage) {
  const imagej::Run run = imagej::run_plugin(
      epi(), "operation=[Smooth slice by slice] distance_threshold=2", {"--rgb", "--undo"});
  ASSERT_TRUE(run.finished) << run.output;
  const Bytes e = imagej::epi_stack();
  ASSERT_EQ(run.image.size(), 4 * kPlane);
  const std::vector<Bytes> got = channels_of_run(run.image);
  for (size_t i = 0; i < kPlane; ++i) {
    ASSERT_EQ(got[0][i], e[i]) << i;
    ASSERT_EQ(got[1][i], e[i]) << i;  // the driver's --rgb: grey
  }
}

}  // namespace
