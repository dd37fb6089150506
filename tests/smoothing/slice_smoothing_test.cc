// Slice smoothing with the per-axis mask: masks, border, median and the
// worked cases of both paths.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "smoothing/window.h"
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

// Builds the window for one slice (rz 0) and copies its mask out, because the storage dies with
// this function. The copy has 2 rx + 1 columns and 2 ry + 1 rows with x running fastest. Failures
// are EXPECT, since ASSERT needs a function returning void.
std::vector<int> mask_2d(float dt_x, float dt_y) {
  int rx = 0, ry = 0;
  EXPECT_TRUE(drovel::gaussian_half_extent(dt_x, &rx));
  EXPECT_TRUE(drovel::gaussian_half_extent(dt_y, &ry));
  drovel::WindowStorage s;
  drovel::Shortage shortage;
  EXPECT_TRUE(
      drovel::build_gaussian_window(&s, rx, ry, 0, dt_x, dt_y, 1.0f, 100, 0, 9999, &shortage));
  return std::vector<int>(s.mask.get(), s.mask.get() + (2 * rx + 1) * (2 * ry + 1));
}

// Cuts out row r, the one through the centre. The mask must be square with side 2 r + 1, so both
// thresholds have to be equal.
std::vector<int> centre_row(const std::vector<int>& mask, int r) {
  const int n = 2 * r + 1;
  return std::vector<int>(mask.begin() + r * n, mask.begin() + (r + 1) * n);
}

TEST(GaussianMask, HalfExtents) {
  // Each extent is 2 dt cut to an integer, plus 1: 0.4 gives 0 + 1, 0.5 gives 1 + 1, 4 gives 8 +
  // 1.
  const std::pair<float, int> cases[] = {{0.4f, 1}, {0.5f, 2}, {1.0f, 3}, {2.0f, 5}, {4.0f, 9}};
  for (auto [dt, r] : cases) {
    int got = 0;
    ASSERT_TRUE(drovel::gaussian_half_extent(dt, &got));
    EXPECT_EQ(got, r) << dt;
  }
  int r = 0;
  // NaN compares false with every number, so a test for dt <= 0 alone would let it through; 1e30
  // is finite, but twice that is far outside the range of int.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), 1e30f})
    EXPECT_FALSE(drovel::gaussian_half_extent(bad, &r)) << bad;
}

TEST(GaussianMask, WorkedMasks) {
  // Entries are 100 exp(-(x^2 + y^2) / (2 dt^2)) cut to integers. At dt 0.5 a step along one axis
  // gives 13.5, so 13, and a diagonal step 1.8, so 1.
  EXPECT_EQ(mask_2d(0.5f, 0.5f), (std::vector<int>{0,  0, 0, 0, 0,  0, 1, 13, 1, 0, 0, 13, 100,
                                                   13, 0, 0, 1, 13, 1, 0, 0,  0, 0, 0, 0}));
  EXPECT_EQ(mask_2d(1, 1),
            (std::vector<int>{0,  0,  0, 1, 0,  0,  0,  0,   1,  8,  13, 8, 1, 0,  0,  8,  36,
                              60, 36, 8, 0, 1,  13, 60, 100, 60, 13, 1,  0, 8, 36, 60, 36, 8,
                              0,  0,  1, 8, 13, 8,  1,  0,   0,  0,  0,  1, 0, 0,  0}));
  EXPECT_EQ(centre_row(mask_2d(2, 2), 5),
            (std::vector<int>{4, 13, 32, 60, 88, 100, 88, 60, 32, 13, 4}));
  EXPECT_EQ(centre_row(mask_2d(4, 4), 9), (std::vector<int>{7, 13, 21, 32, 45, 60, 75, 88, 96, 100,
                                                            96, 88, 75, 60, 45, 32, 21, 13, 7}));
  // Unequal thresholds pin the axis order: one step along x weighs 60, one along y 13, in five
  // rows of seven. Exchanged axes would give seven rows of five.
  EXPECT_EQ(mask_2d(1, 0.5f),
            (std::vector<int>{0,  0,  0, 0, 0, 0, 0,  0, 1, 8, 13, 8, 1, 0, 1, 13, 60, 100,
                              60, 13, 1, 0, 1, 8, 13, 8, 1, 0, 0,  0, 0, 0, 0, 0,  0}));
}

TEST(MirrorBorder, BorderTwoRepeatsTheEdgePixel) {
  Bytes row = {5, 6, 7, 8, 5, 6, 7, 8};  // two rows, so the border rows mirror too
  unsigned char* image = row.data();
  int x = 4, y = 2;
  // Two pixels on each side turn 4 x 2 into 8 x 6. The call also redirects the image pointer and
  // overwrites x and y with the enlarged sizes, so the old values are gone afterwards.
  Bytes enlarged(8 * 6);
  senlarge(&image, enlarged.data(), &x, &y, 1, 2);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(image, enlarged.data());
  for (int r = 0; r < 6; ++r)
    EXPECT_EQ(Bytes(enlarged.begin() + r * 8, enlarged.begin() + r * 8 + 8),
              (Bytes{6, 5, 5, 6, 7, 8, 8, 7}))
        << r;
}

TEST(MirrorBorder, ImageNarrowerThanTheBorderReflectsAgain) {
  Bytes image = {1, 2};
  unsigned char* p = image.data();
  int x = 2, y = 1;
  // Room for 2 + 2 * 5 columns and 1 + 2 * 5 rows. Column 0 stands for pixel -5, which is 3 modulo
  // 4 and mirrors to pixel 0; column 2 stands for pixel -3, which is pixel 1.
  Bytes enlarged(12 * 11);
  senlarge(&p, enlarged.data(), &x, &y, 1, 5);
  // Reflection of period 4, column 5 holding pixel 0.
  EXPECT_EQ(Bytes(enlarged.begin(), enlarged.begin() + 12),
            (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}));
}

TEST(Median, MeanOfTheMiddlePairRoundedDown) {
  // Four 10s and four 21s remain around the centre, so the middle pair gives 31 / 2 = 15. Counting
  // the 255 as a ninth value would give 21.
  Bytes block = {10, 21, 10, 21, 255, 21, 10, 21, 10};  // centre is not a neighbour
  EXPECT_EQ(drovel_median(block.data(), 1, 1, 3), 15);
  block = {0, 0, 0, 0, 9, 255, 255, 255, 255};
  EXPECT_EQ(drovel_median(block.data(), 1, 1, 3), 127);
}

// Takes the image by value because the smoothing works in place: the caller's input stays intact
// for the comparison and for further runs.
Bytes smooth(Bytes image, int x, int y, bool flat, float dt_x, float dt_y, int bt, bool exclude) {
  test::Lut lut(bt, 2);
  drovel_smoothing(flat, image.data(), dt_x, dt_y, x, y, 1, lut.get(), exclude);
  return image;
}

Bytes centre_pixel_image(int size, int background, int centre) {
  Bytes image(size * size, static_cast<std::uint8_t>(background));
  image[(size / 2) * size + size / 2] = static_cast<std::uint8_t>(centre);
  return image;
}

TEST(FlatPath, HundredAmongNineties) {
  const Bytes image = centre_pixel_image(5, 90, 100);
  // The eight neighbours share one weight below the centre's 100. With 77 the mean is (100 * 100 +
  // 8 * 77 * 90) / (100 + 8 * 77) = 65440 / 716 = 91.4, cut to 91; without the centre only 90s are
  // left to average.
  EXPECT_EQ(smooth(image, 5, 5, true, 0, 0, 20, false)[12], 91);
  EXPECT_EQ(smooth(image, 5, 5, true, 0, 0, 20, true)[12], 90);
}

TEST(FlatPath, LoneBrightPixelInsideAndOnTheBorder) {
  const Bytes inside = centre_pixel_image(5, 0, 200);
  Bytes kept = inside;
  // A difference of 200 is ten times the threshold, so the dark neighbours do not pull the centre
  // down, nor does it lift them.
  EXPECT_EQ(smooth(inside, 5, 5, true, 0, 0, 20, false), kept);
  Bytes dark(25, 0);
  EXPECT_EQ(smooth(inside, 5, 5, true, 0, 0, 20, true), dark);  // median of its neighbours

  Bytes edge(25, 0);
  edge[2] = 200;  // top row: the mirror repeats it as its own neighbour
  EXPECT_EQ(smooth(edge, 5, 5, true, 0, 0, 20, false)[2], 200);
  // The mirrored copy has difference 0 and full weight, so there is a mean to take even without
  // the centre. The median of seven 0s and one 200 would have been 0.
  EXPECT_EQ(smooth(edge, 5, 5, true, 0, 0, 20, true)[2], 200);
}

TEST(BothPaths, UniformImagesStayUnchanged) {
  for (int level : {0, 17, 255})
    for (bool flat : {true, false})
      for (bool exclude : {false, true}) {
        // Every difference is 0, so the weighted mean and the median both equal the level,
        // whichever the pixel ends up with.
        const Bytes image(20 * 20, static_cast<std::uint8_t>(level));
        EXPECT_EQ(smooth(image, 20, 20, flat, 4, 4, 20, exclude), image)
            << level << flat << exclude;
      }
}

TEST(GaussianPath, HalfThresholdAlwaysTakesTheMedian) {
  // The mask outside the centre adds up to 56, never 10000.
  const Bytes image = test::random_image(12 * 9, 7);
  Bytes expected(image.size());
  Bytes enlarged(14 * 11);
  unsigned char* p = const_cast<unsigned char*>(image.data());
  // A border of 1 is enough for the 3 x 3 median. After the call x and y hold 14 and 11, which is
  // why the loops below use the literal 12 and 9 and shift their indices by 1.
  int x = 12, y = 9;
  senlarge(&p, enlarged.data(), &x, &y, 1, 1);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 12; ++c)
      expected[r * 12 + c] = drovel_median(enlarged.data(), r + 1, c + 1, 14);
  EXPECT_EQ(smooth(image, 12, 9, false, 0.5f, 0.5f, 20, true), expected);
}

TEST(FlatPath, ThresholdsAreNotRead) {
  const Bytes image = test::random_image(15 * 11, 3);
  const Bytes reference = smooth(image, 15, 11, true, 1, 1, 20, true);
  // On the Gaussian path 0, -3 and NaN would be refused and leave the image unchanged; the flat
  // path has to give the same smoothed result for them as for 1.
  for (float dt : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 100.0f})
    EXPECT_EQ(smooth(image, 15, 11, true, dt, dt, 20, true), reference) << dt;
}

TEST(GaussianPath, PerAxisThresholdsMatchTheOracle) {
  // Thresholds 1 and 0.5 give a window of 7 x 5, so a kernel that exchanged the axes would differ
  // from the oracle.
  const Bytes image = test::blocky_image(16, 13, 1, 11, 6);
  const auto table = oracle::brightness_table(20, 2);
  for (bool exclude : {false, true})
    EXPECT_EQ(smooth(image, 16, 13, false, 1, 0.5f, 20, exclude),
              oracle::smooth_slice(image, 16, 13, false, 1, 0.5f, table, exclude));
}

TEST(Mends, ZeroBrightnessThresholdKeepsPixelsWithoutTheCentreLeftOut) {
  const Bytes image = test::random_image(9 * 9, 5);
  // Neighbours in a random image mostly differ from the centre, so a weight given to any non-zero
  // difference would show up as changed pixels.
  EXPECT_EQ(smooth(image, 9, 9, true, 0, 0, 0, false), image);
  EXPECT_EQ(smooth(image, 9, 9, false, 2, 2, 0, false), image);
}

TEST(Mends, ImagesSmallerThanTheBorder) {
  // Threshold 4 needs a border of 9 around a single pixel; the mirror fills it with 77, so mean
  // and median are 77 too.
  EXPECT_EQ(smooth(Bytes{77}, 1, 1, false, 4, 4, 20, false), Bytes{77});
  EXPECT_EQ(smooth(Bytes{77}, 1, 1, false, 4, 4, 20, true), Bytes{77});
  const Bytes two = {10, 30};
  // Mirrored, the first pixel sees six 10s and three 30s. With weight 36 for a difference of 20
  // its mean is (6000 + 3240) / 708 = 13.05, and the other pixel's (18000 + 1080) / 708 = 26.9.
  EXPECT_EQ(smooth(two, 2, 1, true, 0, 0, 20, false), (Bytes{13, 26}));
}

// Among them the windows past 2^31 - 1 entries, which once overflowed the
// counters: refused at once, on the slice and the volume path alike.
TEST(Mends, BadThresholdsLeaveTheImageUnchanged) {
  // 11584.5 gives half extent 23170 and side 46341, whose square 2147488281 is just past 2^31 - 1.
  // 16383.5 gives side 65537, whose square wraps to the positive 131073 in 32 bits, so a check for
  // a negative product would miss it.
  const Bytes image = test::random_image(10 * 10, 9);
  for (float dt :
       {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f, 11584.5f, 11600.0f, 16383.5f})
    EXPECT_EQ(smooth(image, 10, 10, false, dt, dt, 20, false), image) << dt;
  test::Lut lut(20, 2);
  // 322 gives half extent 645 and side 1291, whose cube 2151685171 no longer fits.
  for (float dt : {322.0f, 340.0f, 11600.0f}) {
    Bytes one = {77};
    drovel_smoothing3d(nullptr, nullptr, 0, one.data(), dt, dt, dt, 1, 1, 1, lut.get(), 0);
    drovel_smoothing3d_threaded(nullptr, nullptr, 0, one.data(), dt, dt, dt, 1, 1, 1, lut.get(), 0,
                                2);
    EXPECT_EQ(one, Bytes{77}) << dt;
  }
}

// The mixed cases sit between the equal ones: 46341 * 46339 = 2147395599 still fits and 46341^2
// does not; 1291 * 1289^2 = 2145023611 fits and 1291^2 * 1289 = 2148351809 does not. Half extent
// 0x3fffffff has side 2^31 - 1 exactly.
TEST(Mends, WindowsFitTheCountersUpToTheLimits) {
  struct Case {
    int rx, ry, rz;
    bool fits;
  };
  // 46339^2 and 1289^3 are the last squares and cubes of odd sides within
  // 2^31 - 1; per-axis windows may be longer along one axis.
  const Case cases[] = {
      {23169, 23169, 0, true},  {23170, 23169, 0, true},   {23170, 23170, 0, false},
      {644, 644, 644, true},    {645, 644, 644, true},     {645, 645, 644, false},
      {0x3fffffff, 0, 0, true}, {0x7fffffff, 1, 0, false}, {1, 1, 1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(drovel::window_fits(c.rx, c.ry, c.rz), c.fits) << c.rx << " " << c.ry << " " << c.rz;
  // Each limit is the first float whose window is too large, and the float just below it gives the
  // last that fits. The extent is still computed at the limit itself, so refusing it is left to a
  // separate check.
  int r = 0;
  ASSERT_TRUE(drovel::gaussian_half_extent(std::nextafter(drovel::kSliceThresholdLimit, 0.0f), &r));
  EXPECT_EQ(r, 23169);
  ASSERT_TRUE(drovel::gaussian_half_extent(drovel::kSliceThresholdLimit, &r));
  EXPECT_EQ(r, 23170);
  ASSERT_TRUE(
      drovel::gaussian_half_extent(std::nextafter(drovel::kVolumeThresholdLimit, 0.0f), &r));
  EXPECT_EQ(r, 644);
  ASSERT_TRUE(drovel::gaussian_half_extent(drovel::kVolumeThresholdLimit, &r));
  EXPECT_EQ(r, 645);
}

TEST(Mends, ScratchThatCannotBeAllocatedLeavesTheImageUnchanged) {
  // An enlarged copy of 2^60 bytes cannot be allocated; the preparation
  // fails before the image is read, so a small buffer stands in for it.
  Bytes image = {1, 2, 3, 4};
  test::Lut lut(20, 2);
  // Capturing has to start before the call and ends when the text is fetched. The message is
  // compared whole, so it must appear once, with the space before the newline.
  testing::internal::CaptureStdout();
  drovel_smoothing(0, image.data(), 1.0f, 1.0f, 1 << 30, 1 << 30, 1, lut.get(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough memory! \n");
  EXPECT_EQ(image, (Bytes{1, 2, 3, 4}));
}

}  // namespace
