// The edge native called from a real JVM, checked against the C++ routines
// on the same input.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jvm_runner.h"
#include "test_support.h"

namespace {

using test::Bytes;

// The order is the one the harness reads by position, with flags as "1" or "0"; run_harness
// appends the input and output paths after these. There is no depth argument, as the edge native
// works on a single x by y image.
std::vector<std::string> edge_args(bool small, bool principle, bool thin, int max_no, int bt, int x,
                                   int y, int mode) {
  return {"edges",           small ? "1" : "0",      principle ? "1" : "0",
          thin ? "1" : "0",  std::to_string(max_no), std::to_string(bt),
          std::to_string(x), std::to_string(y),      std::to_string(mode)};
}

// Reference for principle set: the response goes into one int per pixel, then int_to_uchar turns
// the first x * y of them into bytes. The image should hold exactly x * y samples, since bytes of
// the result past that stay 0.
Bytes strength_in_cpp(const Bytes& image, bool small, int max_no, int bt, int x, int y) {
  test::Lut lut(bt, 6);
  std::vector<int> response(image.size());
  (small ? drovel_principle_small : drovel_principle)(image.data(), response.data(), lut.get(),
                                                      max_no, x, y);
  Bytes out(image.size());
  int_to_uchar(response.data(), out.data(), x * y);
  return out;
}

// Reference for drawn edges. The image is taken by value because edge_draw writes into it, so the
// caller's copy stays usable as the input of the JVM run.
Bytes edges_in_cpp(Bytes image, bool small, bool thin, int max_no, int bt, int x, int y, int mode) {
  test::Lut lut(bt, 6);
  std::vector<int> response(image.size());
  // Every mark holds 100 before the edge routine runs; thinning and drawing then read this same
  // array.
  Bytes marks(image.size(), 100);
  (small ? drovel_edges_small : drovel_edges)(image.data(), response.data(), marks.data(),
                                              lut.get(), max_no, x, y);
  // Thinning works on the response and the marks together, so it has to come after detection and
  // before the marks are drawn.
  if (thin) drovel_thin(response.data(), marks.data(), x, y);
  edge_draw(image.data(), marks.data(), x, y, mode);
  return image;
}

// A refused call passes these checks too: the harness catches the Java exception, prints it, and
// still ends with "done" and status 0. Callers therefore check run.exception themselves.
void expect_clean(const jvm::Run& run) {
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.jni_warnings.empty()) << run.output;
  EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
  EXPECT_TRUE(run.progress.empty()) << run.output;  // the edge native reports no progress
}

TEST(EdgesHost, CameraImageMatchesTheRoutines) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  struct Case {
    bool small, thin;
    int mode;
  };
  // Both masks run with and without thinning, and drawing modes 0, 1 and 3 are covered.
  for (const Case c :
       {Case{false, false, 0}, Case{false, true, 1}, Case{true, true, 0}, Case{true, false, 3}}) {
    const jvm::Run run =
        jvm::run_harness(edge_args(c.small, false, c.thin, 2650, 20, x, y, c.mode), camera);
    expect_clean(run);
    EXPECT_TRUE(run.exception.empty()) << run.exception;
    // Without this, a native that did nothing could only be told apart by the reference, which
    // would pass as well if it drew nothing.
    EXPECT_NE(run.image, camera);
    EXPECT_EQ(run.image, edges_in_cpp(camera, c.small, c.thin, 2650, 20, x, y, c.mode))
        << c.small << c.thin << c.mode;
  }
}

// With principle set the image becomes the rescaled response, whatever thin
// and the drawing mode say.
TEST(EdgesHost, ResponsePathWritesTheRescaledResponse) {
  int x = 0, y = 0;
  const Bytes cell = test::read_sample_pgm("cell_550x660.pgm", &x, &y);
  for (bool small : {false, true}) {
    // Thin is passed as true although strength_in_cpp has no such step, so equality shows that the
    // flag is ignored here.
    const jvm::Run run = jvm::run_harness(edge_args(small, true, true, 2650, 15, x, y, 0), cell);
    expect_clean(run);
    EXPECT_EQ(run.image, strength_in_cpp(cell, small, 2650, 15, x, y)) << small;
  }
  // Nothing responds on a flat image: all black.
  const jvm::Run flat =
      jvm::run_harness(edge_args(false, true, false, 2650, 20, 30, 20, 1), Bytes(600, 77));
  expect_clean(flat);
  EXPECT_EQ(flat.image, Bytes(600, 0));
}

// The byte native takes any geometric and brightness threshold, as it
// always has: max_no is handed on as it is (the 3x3 mask reads none), a
// negative bt gives its absolute value's table.
TEST(EdgesHost, AnyThresholdIsTaken) {
  const int x = 61, y = 47;
  const Bytes image = test::blocky_image(x, y, 1, 7, 10);
  struct Case {
    bool small, principle;
    int max_no, bt;
    int as_bt;  // the threshold whose result it gives
  };
  // Only the row with bt -20 expects another threshold's table, that of 20; a bt of 0 is compared
  // with the table for 0.
  const Case cases[] = {{false, false, 4000, 20, 20},  {false, true, 4000, 20, 20},
                        {false, true, -1, 20, 20},     {true, false, 0, 20, 20},
                        {false, false, 2775, -20, 20}, {false, true, 2775, 0, 0}};
  for (const Case& c : cases) {
    const jvm::Run run =
        jvm::run_harness(edge_args(c.small, c.principle, true, c.max_no, c.bt, x, y, 0), image);
    expect_clean(run);
    EXPECT_TRUE(run.exception.empty()) << c.max_no << " " << c.bt << ": " << run.exception;
    EXPECT_EQ(run.image, c.principle
                             ? strength_in_cpp(image, c.small, c.max_no, c.as_bt, x, y)
                             : edges_in_cpp(image, c.small, true, c.max_no, c.as_bt, x, y, 0))
        << "small " << c.small << " principle " << c.principle << " max_no " << c.max_no << " bt "
        << c.bt;
  }
}

TEST(EdgesHost, SizesThatDoNotFitTheArrayAreRefused) {
  const Bytes image = test::random_image(100, 2);
  struct Case {
    int x, y;
  };
  // 10 x 11 is 110 samples, too many for 100. -10 x -10 gives exactly 100, so the signs must be
  // checked and not just the product. 65536 x 65536 and 2^30 x 4 are both 2^32, which wraps to 0
  // in 32 bits and would seem to fit.
  for (const Case c : {Case{10, 11}, Case{11, 10}, Case{-1, 10}, Case{10, -10}, Case{-10, -10},
                       Case{65536, 65536}, Case{1 << 30, 4}}) {
    const jvm::Run run =
        jvm::run_harness(edge_args(false, false, true, 2650, 20, c.x, c.y, 0), image);
    expect_clean(run);
    EXPECT_EQ(run.exception, "java.lang.IllegalArgumentException: x_size " + std::to_string(c.x) +
                                 ", y_size " + std::to_string(c.y) +
                                 ", z_size 1 do not fit an image array of length 100");
    EXPECT_EQ(run.image, image);
  }
  // A smaller image than the array is fine: the rest is left alone.
  const jvm::Run part = jvm::run_harness(edge_args(true, true, false, 2650, 20, 10, 9, 0), image);
  expect_clean(part);
  EXPECT_TRUE(part.exception.empty()) << part.exception;
  // The image covers 10 x 9 = 90 of the 100 bytes. The reference sees only those, so the last 10
  // must neither affect the result nor change.
  Bytes first(image.begin(), image.begin() + 90);
  Bytes expected = strength_in_cpp(first, true, 2650, 20, 10, 9);
  expected.insert(expected.end(), image.begin() + 90, image.end());
  EXPECT_EQ(part.image, expected);
}

}  // namespace
