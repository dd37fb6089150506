// The drovel tool's edge mode on a real sample, against the edge routines
// called directly in the order of the native edge entry.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "pgm_file.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using test::Bytes;

// Three quarters of the 37-pixel mask's full similarity area, 37 x 100.
constexpr int kGeometricThreshold = 37 * 100 * 3 / 4;

// One command line's options and the settings they should come to. With principle set, detect
// returns before it reads thin or drawing_mode, so those two have no effect in such a case.
struct Edges {
  std::vector<std::string> options;
  int bt;
  bool three_by_three, principle, thin;
  int drawing_mode;
};

// Builds the expected picture on a copy, so original stays intact for the next case. The result is
// either the response map turned into bytes or the image with its marked edges drawn in.
Bytes detect(const Bytes& original, int x, int y, const Edges& e) {
  Bytes image = original;
  // The edge routines take a table of form 6, where the smoothing test below builds one of form 2.
  test::Lut lut(e.bt, 6);
  std::vector<int> response(image.size());
  if (e.principle) {
    if (e.three_by_three) {
      drovel_principle_small(image.data(), response.data(), lut.get(), kGeometricThreshold, x, y);
    } else {
      drovel_principle(image.data(), response.data(), lut.get(), kGeometricThreshold, x, y);
    }
    // The response map itself is the output here: no marks exist, so there is nothing to thin or
    // draw. That is why -n and -b after -p leave the expected picture as it is.
    int_to_uchar(response.data(), image.data(), x * y);
    return image;
  }
  // 100 is the value that mark_rows in the edge fixtures shows as '.', apart from the digits 0 to
  // 9.
  Bytes marks(image.size(), 100);
  if (e.three_by_three) {
    drovel_edges_small(image.data(), response.data(), marks.data(), lut.get(), kGeometricThreshold,
                       x, y);
  } else {
    drovel_edges(image.data(), response.data(), marks.data(), lut.get(), kGeometricThreshold, x, y);
  }
  // Thinning has to come before drawing, which takes its edges from marks.
  if (e.thin) drovel_thin(response.data(), marks.data(), x, y);
  edge_draw(image.data(), marks.data(), x, y, e.drawing_mode);
  return image;
}

TEST(DrovelToolEdges, EdgeOptionsMatchTheLibrary) {
  // Without options that say otherwise, bt is 20, thinning is on and the drawing mode is 0; -n
  // turns thinning off, -b selects mode 1 and -3 the small mask.
  const Edges cases[] = {
      {{"-e"}, 20, false, false, true, 0},
      {{"-e", "-n"}, 20, false, false, false, 0},
      {{"-e", "-b"}, 20, false, false, true, 1},
      {{"-e", "-3"}, 20, true, false, true, 0},
      {{"-e", "-3", "-n", "-b"}, 20, true, false, false, 1},
      {{"-e", "-t", "30"}, 30, false, false, true, 0},
      {{"-e", "-d", "1"}, 20, false, false, true, 0},  // no distance threshold in edge mode
      {{"-s", "-e"}, 20, false, false, true, 0},       // the last mode named counts
      {{"-e", "-p"}, 20, false, true, false, 0},
      {{"-p"}, 20, false, true, false, 0},  // -p alone selects the edge mode
      {{"-e", "-p", "-3"}, 20, true, true, false, 0},
      {{"-e", "-p", "-n", "-b", "-t", "12"}, 12, false, true, false, 0},
  };
  int x = 0, y = 0;
  const Bytes original = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::TempDir dir;
  // Every case writes to this one path, so the exit status checked below also guards against
  // comparing a file left by the case before.
  const std::string out = dir.file("out.pgm");
  for (const Edges& c : cases) {
    std::vector<std::string> args = {DROVEL_TOOL, test::sample_path("camera_512x512.pgm"), out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    const test::ChildResult r = test::run_program(args);
    EXPECT_TRUE(r.exited && r.status == 0) << label << r;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, "") << label;
    int wx = 0, wy = 0;
    const Bytes written = test::read_written_pgm(out, &wx, &wy);
    EXPECT_EQ(wx, x) << label;
    EXPECT_EQ(wy, y) << label;
    const Bytes expected = detect(original, x, y, c);
    // If the expected picture equalled the input, a tool that merely copied its input would pass.
    EXPECT_NE(expected, original) << label << ": the sample should show edges";
    EXPECT_EQ(written, expected) << label;
  }
}

TEST(DrovelToolEdges, ExplicitSmoothingModeIgnoresP) {
  int x = 0, y = 0;
  Bytes image = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::Lut lut(20, 2);
  // The values the tool uses without -t, -d or -3: bt 20, dt 4 and no flat block. Here -s wins
  // although -p, which alone would select edge mode, is also given.
  drovel_smoothing(0, image.data(), 4.0f, x, y, lut.get());
  test::TempDir dir;
  const std::string out = dir.file("out.pgm");
  const test::ChildResult r =
      test::run_program({DROVEL_TOOL, test::sample_path("camera_512x512.pgm"), out, "-p", "-s"});
  EXPECT_TRUE(r.exited && r.status == 0) << r;
  int wx = 0, wy = 0;
  EXPECT_EQ(test::read_written_pgm(out, &wx, &wy), image);
}

}  // namespace
