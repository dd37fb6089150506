// The drovel tool on 16-bit PGM files: edges of 0..255 data mark exactly
// the pixels the 8-bit routines mark, drawn with the file's own maximum;
// the edge strength is the 8-bit response rescaled to 0..65535; the real
// 16-bit MRI slice against the 16-bit routines; the 16-bit rules of the
// library refused with its messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tests/pgm/pgm16_file.h"

namespace {

using test::Bytes;
using test::Samples;

// Three quarters of the 37-pixel mask's full similarity area, 37 x 100.
constexpr int kGeometricThreshold = 37 * 100 * 3 / 4;
const char kSlice[] = "epi16_slice12_128x96.pgm";

// One command line beside the settings it should amount to. Only `options` reaches the tool; the
// other fields go to the library calls that work out the expected samples. Nothing derives one
// from the other, so a change to `options` needs the matching change in the fields, and the
// reverse.
struct Edges {
  std::vector<std::string> options;
  // Without -t in `options` this must be 20, the tool's own default.
  int bt;
  bool three_by_three, principle, thin;
  int drawing_mode;
};

// `thin` holds unless -n or -p is given, and -b is drawing mode 1. The row with -p alone also
// shows that -p selects the edge mode by itself.
const Edges kEdgeCases[] = {
    {{"-e"}, 20, false, false, true, 0},
    {{"-e", "-n"}, 20, false, false, false, 0},
    {{"-e", "-b"}, 20, false, false, true, 1},
    {{"-e", "-3"}, 20, true, false, true, 0},
    {{"-e", "-3", "-n", "-b"}, 20, true, false, false, 1},
    {{"-e", "-t", "30"}, 30, false, false, true, 0},
    {{"-p"}, 20, false, true, false, 0},
    {{"-e", "-p", "-3", "-t", "12"}, 12, true, true, false, 0},
};

// Each option is followed by a space, so that more text can be appended directly: "-e -3 maxval
// 1000".
std::string label_of(const Edges& e) {
  std::string label;
  for (const auto& o : e.options) label += o + " ";
  return label;
}

test::ChildResult run_tool(const std::string& in, const std::string& out, const Edges& e) {
  // The two file names must come first: the tool takes its first two arguments as files and reads
  // options only from the third on.
  std::vector<std::string> args = {DROVEL_TOOL, in, out};
  args.insert(args.end(), e.options.begin(), e.options.end());
  return test::run_program(args);
}

// What the tool should write for 0..255 samples in a file of maximum
// `maxval`, from the 8-bit routines alone: the same marks drawn over the
// samples (white as maxval), or the 8-bit response rescaled to 0..65535.
Samples expected_from_8bit(const Bytes& original, int x, int y, const Edges& e, int maxval) {
  Bytes image = original;
  test::Lut lut(e.bt, 6);
  std::vector<int> response(image.size());
  // Pixels without a drawn mark keep these values in the edge branch; the strength branch
  // overwrites all of them.
  Samples out(original.begin(), original.end());
  if (e.principle) {
    if (e.three_by_three) {
      drovel_principle_small(image.data(), response.data(), lut.get(), kGeometricThreshold, x, y);
    } else {
      drovel_principle(image.data(), response.data(), lut.get(), kGeometricThreshold, x, y);
    }
    // The extremes start from the first response, so the image must hold at least one pixel. With
    // responses from 0 to 2775, a response of 925 becomes 925 * 65535 / 2775 = 21845. The product
    // is taken in long long because a span above 32768 times 65535 no longer fits a 32-bit int. A
    // constant response gives zeros instead of a division by zero.
    int lo = response[0], hi = response[0];
    for (const int r : response) lo = r < lo ? r : lo, hi = r > hi ? r : hi;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = hi == lo ? 0
                        : static_cast<std::uint16_t>(static_cast<long long>(response[i] - lo) *
                                                     65535 / (hi - lo));
    return out;
  }
  Bytes marks(image.size(), 100);
  if (e.three_by_three) {
    drovel_edges_small(image.data(), response.data(), marks.data(), lut.get(), kGeometricThreshold,
                       x, y);
  } else {
    drovel_edges(image.data(), response.data(), marks.data(), lut.get(), kGeometricThreshold, x, y);
  }
  // Thinning has to come between detection and drawing: it needs the response as well as the
  // marks, and the drawing must see the marks that are left.
  if (e.thin) drovel_thin(response.data(), marks.data(), x, y);
  // Drawn over a grey that is neither black nor white, the drawing alone.
  Bytes drawing(image.size(), 128);
  edge_draw(drawing.data(), marks.data(), x, y, e.drawing_mode);
  // Carries the drawing over by value: 0 stays black, 255 becomes `maxval`, and anything else
  // leaves the sample alone. With a maximum of 1000, white is 1000, which a byte image could not
  // hold.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (drawing[i] == 0) out[i] = 0;
    if (drawing[i] == 255) out[i] = static_cast<std::uint16_t>(maxval);
  }
  return out;
}

TEST(DrovelToolU16, EdgesOfEightBitValuesMatchTheEightBitRoutines) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  // 256 is the smallest maximum that sends a file down the tool's 16-bit path. The samples are the
  // same for all three, so only the white of the drawn edges may differ.
  for (const int maxval : {65535, 1000, 256}) {
    const std::string in =
        dir.write("in16.pgm", test::pgm16_file(test::widened(camera), x, y, maxval));
    for (const Edges& e : kEdgeCases) {
      const std::string label = label_of(e) + "maxval " + std::to_string(maxval);
      const test::ChildResult r = run_tool(in, out, e);
      EXPECT_TRUE(r.exited && r.status == 0) << label << r;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(r.err, "") << label;
      const test::Pgm16 written = test::read_pgm16(out);
      EXPECT_EQ(written.x_size, x) << label;
      EXPECT_EQ(written.y_size, y) << label;
      EXPECT_EQ(written.maxval, e.principle ? 65535 : maxval) << label;
      const Samples expected = expected_from_8bit(camera, x, y, e, maxval);
      // Keeps the comparison below from passing when neither side marks anything.
      EXPECT_NE(expected, test::widened(camera)) << label << ": the sample should show edges";
      EXPECT_EQ(written.samples, expected) << label;
    }
  }
}

TEST(DrovelToolU16, RealSixteenBitSliceMatchesTheSixteenBitRoutine) {
  const std::string in = test::sample_path(kSlice);
  const test::Pgm16 slice = test::read_pgm16(in);
  // With this maximum the tool's final limiting changes nothing, so the routine's result can be
  // compared as it stands.
  ASSERT_EQ(slice.maxval, 65535);
  // Must hold before going on, since the library call below is given 128 and 96 as fixed numbers
  // along with a bare pointer.
  ASSERT_EQ(slice.samples.size(), 128u * 96u);
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  for (const Edges& e : kEdgeCases) {
    const std::string label = label_of(e);
    const test::ChildResult r = run_tool(in, out, e);
    EXPECT_TRUE(r.exited && r.status == 0) << label << r;
    EXPECT_EQ(r.out, "") << label;
    // The routine works in place, so each case starts from a fresh copy of the slice.
    Samples expected = slice.samples;
    drovel_edges_threaded_u16(e.three_by_three, expected.data(), e.principle, e.thin,
                              kGeometricThreshold, e.bt, 128, 96, e.drawing_mode, 1);
    EXPECT_NE(expected, slice.samples) << label << ": the slice should show edges";
    const test::Pgm16 written = test::read_pgm16(out);
    EXPECT_EQ(written.maxval, 65535) << label;
    EXPECT_EQ(written.samples, expected) << label;
  }
}

TEST(DrovelToolU16, SamplesAboveTheMaximumAreBroughtDownToIt) {
  // A file that breaks its own maximum still gives a file readers take.
  Samples samples = test::random_samples(40 * 30, 3, 0, 1000);
  samples[5] = 4000;
  samples[700] = 65535;
  test::TempDir dir;
  const std::string in = dir.write("in16.pgm", test::pgm16_file(samples, 40, 30, 1000));
  const std::string out = dir.file("out.pgm");
  const test::ChildResult r = run_tool(in, out, {{"-e", "-n"}, 20, false, false, false, 0});
  EXPECT_TRUE(r.exited && r.status == 0) << r;
  Samples expected = samples;
  drovel_edges_threaded_u16(0, expected.data(), 0, 0, kGeometricThreshold, 20, 40, 30, 0, 1);
  // Limiting comes after detection, as in the tool, so the detector sees 4000 and 65535 as they
  // are. Drawn white, 65535, also comes down to 1000 here.
  for (auto& v : expected) v = v > 1000 ? 1000 : v;
  const test::Pgm16 written = test::read_pgm16(out);
  EXPECT_EQ(written.maxval, 1000);
  EXPECT_EQ(written.samples, expected);
}

// Smoothing keeps the file's maximum and gives the 16-bit classic
// smoothing's samples; on the real slice, which holds 0..1162.
TEST(DrovelToolU16, SmoothingKeepsTheMaximumAndGivesTheClassicSmoothing) {
  const std::string in = test::sample_path(kSlice);
  const test::Pgm16 original = test::read_pgm16(in);
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  struct Case {
    std::vector<std::string> options;
    bool flat;
    float dt;
    int bt;
  };
  // The first row gives no options and so pins the defaults: smoothing, distance 4, brightness 20.
  // The last takes the highest threshold the 16-bit rule allows.
  const Case cases[] = {{{}, false, 4, 20},
                        {{"-s", "-d", "2", "-t", "60"}, false, 2, 60},
                        {{"-3", "-t", "300"}, true, 4, 300},
                        {{"-t", "65535"}, false, 4, 65535}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {DROVEL_TOOL, in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ChildResult r = test::run_program(args);
    ASSERT_TRUE(r.exited && r.status == 0) << r;
    Samples expected = original.samples;
    unsigned char* lut = nullptr;
    // The table depends on the threshold, so each case builds its own and frees it after the call.
    setup_brightness_lut_u16(&lut, c.bt, 2);
    drovel_smoothing_classic_u16(c.flat, expected.data(), c.dt, original.x_size, original.y_size,
                                 lut);
    free_brightness_lut_u16(lut);
    const test::Pgm16 written = test::read_pgm16(out);
    EXPECT_EQ(written.maxval, 65535);
    EXPECT_EQ(written.samples, expected) << c.bt;
    EXPECT_NE(written.samples, original.samples);
  }
}

// Brightness thresholds go by the 16-bit rule of the library: 1 to 65535.
TEST(DrovelToolU16, BrightnessThresholdsOutsideTheSixteenBitRangeAreRefused) {
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  const std::string rule = " must be a brightness threshold from 1 to 65535 for 16-bit samples\n";
  // The rows without -e or -p go through smoothing, the others through edges and edge strength.
  // Only `options` and `bt` are read here. "-5" arrives as the value of -t because the tool takes
  // the next argument whatever it begins with.
  const Edges cases[] = {
      {{"-t", "70000"}, 70000, false, false, true, 0},
      {{"-t", "65536"}, 65536, false, false, true, 0},
      {{"-t", "-5"}, -5, false, false, true, 0},
      {{"-e", "-t", "0"}, 0, false, false, true, 0},
      {{"-p", "-t", "70000"}, 70000, false, true, false, 0},
  };
  for (const Edges& e : cases) {
    const test::ChildResult r = run_tool(test::sample_path(kSlice), out, e);
    EXPECT_TRUE(r.exited && r.status == 1) << label_of(e) << r;
    EXPECT_EQ(r.out, "") << label_of(e);
    // The whole of standard error is compared, the tool's "drovel: " prefix and final newline
    // included, with the refused value as it was given.
    EXPECT_EQ(r.err, "drovel: bt " + std::to_string(e.bt) + rule) << label_of(e);
  }
  // All the runs share one output path, so a single look after the loop covers them. The tool
  // checks the library's status before it starts writing.
  EXPECT_TRUE(test::read_file(out).empty()) << "an output file was written";
}

}  // namespace
