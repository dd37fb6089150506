// The classic smoothing: half-extent and masks, the worked cases, its limits
// with their messages, and agreement with the literal oracle.
#include "smoothing/classic_smoothing.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "classic_smoothing_oracle.h"
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The smoothing works in place, so the image is taken by value: the caller's copy stays as it was
// and can serve as the reference or be smoothed again.
Bytes smooth(Bytes image, int x, int y, bool flat, float dt, int bt, int form = 2) {
  test::Lut lut(bt, form);
  drovel_smoothing(flat, image.data(), dt, x, y, lut.get());
  return image;
}

// For size 5 the centre is index 2 * 5 + 2 = 12, the pixel that the worked cases read back.
Bytes with_centre(int size, int background, int centre) {
  Bytes image(size * size, static_cast<std::uint8_t>(background));
  image[(size / 2) * size + size / 2] = static_cast<std::uint8_t>(centre);
  return image;
}

TEST(ClassicHalfExtent, OneAndAHalfThresholdsInDouble) {
  // The half-extent is 1.5 dt cut to a whole number, plus 1: dt 15 gives 22 + 1 = 23. The float
  // nearest 3.3333333 lies just below 10/3, so in double the product is 4.9999999 and r is 5;
  // rounded to single precision it would be 5.0 and r would be 6.
  const std::pair<float, int> cases[] = {{0.5f, 1}, {1, 2},   {2, 4},         {4, 7},
                                         {10, 16},  {15, 23}, {3.3333333f, 5}};
  for (auto [dt, r] : cases) EXPECT_EQ(drovel::classic_half_extent(false, dt), r) << dt;
  // The flat block is 3 x 3 whatever dt is, so 15 gives 1 here and not 23.
  EXPECT_EQ(drovel::classic_half_extent(true, 15), 1);
}

// Returns the (2r + 1) x (2r + 1) weights row by row, widened to int so that they compare with the
// int vectors below and print as numbers.
std::vector<int> mask(float dt) {
  const int r = drovel::classic_half_extent(false, dt);
  std::vector<unsigned char> m((2 * r + 1) * (2 * r + 1));
  drovel::classic_gaussian_mask(dt, r, m.data());
  return std::vector<int>(m.begin(), m.end());
}

// The side n is recovered from the number of weights, which works because the mask is square; row
// n / 2 passes through the centre.
std::vector<int> centre_row(const std::vector<int>& m) {
  const int n = static_cast<int>(std::lround(std::sqrt(m.size())));
  return std::vector<int>(m.begin() + (n / 2) * n, m.begin() + (n / 2 + 1) * n);
}

// A weight is 100 exp(-(a^2 + b^2) / dt^2) cut to a whole number. For dt 1 the squared distances
// 1, 2, 4 and 5 give 36, 13, 1 and 0, which is why the corners of the 5 x 5 mask are empty.
TEST(ClassicMask, WorkedMasks) {
  EXPECT_EQ(mask(0.5f), (std::vector<int>{0, 1, 0, 1, 100, 1, 0, 1, 0}));
  EXPECT_EQ(mask(1), (std::vector<int>{0,  0, 1, 0,  0,  0,  13, 36, 13, 0, 1, 36, 100,
                                       36, 1, 0, 13, 36, 13, 0,  0,  0,  1, 0, 0}));
  EXPECT_EQ(centre_row(mask(2)), (std::vector<int>{1, 10, 36, 77, 100, 77, 36, 10, 1}));
  EXPECT_EQ(centre_row(mask(4)),
            (std::vector<int>{4, 10, 20, 36, 56, 77, 93, 100, 93, 77, 56, 36, 20, 10, 4}));
}

TEST(ClassicMask, SquaredThresholdStaysInDouble) {
  // dt 4.7201 (r 8, rows of 17): at a^2 + b^2 = 37 the weight is 19; a
  // square rounded to single precision would give 18.
  const std::vector<int> m = mask(4.7201f);
  ASSERT_EQ(m.size(), 17u * 17u);
  // Row 2 and column 7 lie 6 and 1 from the centre at 8, so the squared distance is 36 + 1 = 37.
  // The next check takes the same distance on the opposite side with the axes swapped.
  EXPECT_EQ(m[(8 - 6) * 17 + (8 - 1)], 19);
  EXPECT_EQ(m[(8 + 1) * 17 + (8 + 6)], 19);
}

TEST(ClassicSmoothing, UniformImagesStayUnchanged) {
  // A weighted mean of equal values is that value, so a change would mean that the weight sum and
  // the brightness sum cover different terms, or that the border brought in something else.
  for (int level : {0, 17, 255})
    for (bool flat : {true, false}) {
      const Bytes image(30 * 30, static_cast<std::uint8_t>(level));
      EXPECT_EQ(smooth(image, 30, 30, flat, 4, 20), image) << level << flat;
    }
  // The largest window full of 255s at full similarity: the sums come
  // closest to 2^31 here.
  const Bytes bright(50 * 50, 255);
  EXPECT_EQ(smooth(bright, 50, 50, false, 15, 255), bright);
}

// In the first case a centre counted at its weight of 100 would give (8 * 77 * 90 + 100 * 100) /
// (8 * 77 + 100) = 91 instead of 90.
TEST(ClassicSmoothing, FlatWorkedCases) {
  // Neighbours of 90 weigh 77 each; the centre does not count.
  EXPECT_EQ(smooth(with_centre(5, 90, 100), 5, 5, true, 4, 20)[12], 90);

  // One neighbour of 75 (weight 20), seven of 0 (weight 0): d = 20, not 0.
  Bytes image = with_centre(5, 0, 100);
  // Index 11 is the pixel just left of the centre. Its difference of 25 has table entry 20, so the
  // mean is 20 * 75 / 20 = 75.
  image[2 * 5 + 1] = 75;
  EXPECT_EQ(smooth(image, 5, 5, true, 4, 20)[12], 75);

  // A lone 200 among 0s: its neighbours weigh nothing, the median is 0, and
  // they keep their 0 too.
  EXPECT_EQ(smooth(with_centre(5, 0, 200), 5, 5, true, 4, 20), Bytes(25, 0));
}

// Here the table is 0 even at d = 0. That is not the case of the lone 200 above, whose centre
// entry is 100 and which takes the median: with this table each pixel keeps its own value.
TEST(ClassicSmoothing, ZeroBrightnessThresholdLeavesTheImageUnchanged) {
  const Bytes image = test::random_image(20 * 17, 4);
  EXPECT_EQ(smooth(image, 20, 17, true, 4, 0), image);
  EXPECT_EQ(smooth(image, 20, 17, false, 2, 0), image);
}

TEST(ClassicSmoothing, FlatBlockReadsNoThreshold) {
  const Bytes image = test::random_image(12 * 9, 8);
  const Bytes reference = smooth(image, 12, 9, true, 1, 20);
  // These thresholds would give different Gaussian masks or be refused for one, yet the flat block
  // gives the same image for them all. The flat block does still refuse NaN and values above 15,
  // as the refusal cases below show.
  for (float dt : {0.0f, -3.0f, 15.0f, -std::numeric_limits<float>::infinity()})
    EXPECT_EQ(smooth(image, 12, 9, true, dt, 20), reference) << dt;
}

TEST(ClassicSmoothing, LimitsThatPass) {
  // Exactly 15, on the smallest image its 47 x 47 mask fits.
  const Bytes big = test::random_image(47 * 47, 2);
  // The table has to match the bt and form that smooth() is given, here 20 and its default form 2,
  // or the two sides would weigh differently.
  const auto table = oracle::brightness_table(20, 2);
  EXPECT_EQ(smooth(big, 47, 47, false, 15, 20),
            oracle::classic_smooth(big, 47, 47, false, 15, table));
  // The flat block on 3 x 3; r = 5 for 3.3333333 on 11 x 11.
  const Bytes small = test::random_image(3 * 3, 5);
  EXPECT_EQ(smooth(small, 3, 3, true, 4, 20), oracle::classic_smooth(small, 3, 3, true, 4, table));
  // With r = 5 the mask is 11 wide and just fits; an r of 6 would need 13 pixels, and the refusal
  // would end the test process.
  const Bytes eleven = test::random_image(11 * 11, 6);
  EXPECT_EQ(smooth(eleven, 11, 11, false, 3.3333333f, 20),
            oracle::classic_smooth(eleven, 11, 11, false, 3.3333333f, table));
}

// The lines that follow the first one in each message about a threshold above 15.
const char kTooBig[] =
    "Either reduce it to <=15 or recompile with variable \"total\"\n"
    "as a float: see top \"defines\" section.\n";

// One call that must be refused; message is the whole standard output expected, compared exactly.
struct Refusal {
  const char* what;
  bool flat;
  float dt;
  int x_size, y_size;
  std::string message;
};

TEST(ClassicSmoothing, RefusalsEndTheProcessAndLeaveTheImageAlone) {
  // The order of the checks shows where a case breaks two limits: 20 on a 2 x 2 image reports the
  // threshold, not the size. The size messages print the half-extent r, while the image must hold
  // the full 2r + 1: dt 4 has r 7 and needs 15 pixels, so 14 x 20 is refused on x alone.
  const Refusal cases[] = {
      {"just above 15", false, std::nextafter(15.0f, 16.0f), 60, 60,
       "Distance_thresh (15.000001) too big for integer arithmetic.\n" + std::string(kTooBig)},
      {"flat block with 20", true, 20, 10, 10,
       "Distance_thresh (20.000000) too big for integer arithmetic.\n" + std::string(kTooBig)},
      {"threshold tested before size", false, 20, 2, 2,
       "Distance_thresh (20.000000) too big for integer arithmetic.\n" + std::string(kTooBig)},
      {"infinite", false, std::numeric_limits<float>::infinity(), 10, 10,
       "Distance_thresh (inf) too big for integer arithmetic.\n" + std::string(kTooBig)},
      {"flat block on 2 x 2", true, 4, 2, 2,
       "Mask size (1.5*distance_thresh+1=1) too big for image (2x2).\n"},
      {"flat block on 3 x 2", true, 4, 3, 2,
       "Mask size (1.5*distance_thresh+1=1) too big for image (3x2).\n"},
      {"dt 4 on 14 x 20", false, 4, 14, 20,
       "Mask size (1.5*distance_thresh+1=7) too big for image (14x20).\n"},
      {"dt 3.3333333 has r 5", false, 3.3333333f, 10, 10,
       "Mask size (1.5*distance_thresh+1=5) too big for image (10x10).\n"},
      {"negative sizes", true, 4, -5, 10,
       "Mask size (1.5*distance_thresh+1=1) too big for image (-5x10).\n"},
      {"NaN", false, kNaN, 10, 10, "Distance_thresh (nan) is not a number.\n"},
      {"NaN on the flat block", true, kNaN, 10, 10, "Distance_thresh (nan) is not a number.\n"},
      {"zero", false, 0, 10, 10,
       "Distance_thresh (0.000000) must be greater than 0 for the Gaussian mask.\n"},
      {"negative", false, -1, 10, 10,
       "Distance_thresh (-1.000000) must be greater than 0 for the Gaussian mask.\n"},
  };
  test::Lut lut(20, 2);
  for (const Refusal& c : cases) {
    // Sizes that are not positive still need a buffer to pass and compare, so they get one pixel;
    // -5 * 10 would be no usable length.
    const int pixels = c.x_size > 0 && c.y_size > 0 ? c.x_size * c.y_size : 1;
    const Bytes original = test::random_image(pixels, 12);
    // The comparison after the call can only notice a write made in the child if it reaches this
    // process's memory, so the image is not held in a plain Bytes.
    test::SharedBytes image(pixels);
    std::copy(original.begin(), original.end(), image.data());
    // A refusal ends the process it happens in, so the call is made in a child and judged by its
    // exit status and output.
    const test::ChildResult r = test::run_in_child(
        [&] { drovel_smoothing(c.flat, image.data(), c.dt, c.x_size, c.y_size, lut.get()); });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << c.what << ": " << r;
    EXPECT_EQ(r.out, c.message) << c.what;
    // The messages go to standard output; nothing may appear on standard error.
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(image.bytes(), original) << c.what;
  }
}

TEST(ClassicSmoothing, ScratchThatCannotBeAllocatedEndsTheProcess) {
  // An enlarged copy of about 2^62 bytes; the image is never read.
  unsigned char pixel = 0;
  // The 100 taken off leaves room for the border on both sides, 2 * 7 for dt 4, so that the
  // enlarged side still fits an int and the allocation is what fails.
  const int side = std::numeric_limits<int>::max() - 100;
  test::Lut lut(20, 2);
  for (bool flat : {true, false}) {
    const test::ChildResult r =
        test::run_in_child([&] { drovel_smoothing(flat, &pixel, 4, side, side, lut.get()); });
    EXPECT_TRUE(r.exited && r.status == EXIT_FAILURE) << r;
    EXPECT_EQ(r.out, "Not enough memory! \n");
  }
}

TEST(ClassicSmoothing, MatchesTheOracleOnRandomImages) {
  const float thresholds[] = {0.5f, 1, 1.7f, 2, 3.3333333f, 4, 4.7201f, 6.5f};
  int seed = 100;
  for (int bt : {1, 10, 20, 40})
    for (int form : {2, 6}) {
      // Built once for each bt and form, and used by the oracle for both the flat block and the
      // Gaussian mask.
      const auto table = oracle::brightness_table(bt, form);
      for (int x = 3; x <= 27; x += 4)
        for (int y = 3; y <= 24; y += 7) {
          // Odd seeds give random images and even ones blocky images, starting with a random one
          // at seed 101.
          const Bytes image =
              ++seed % 2 ? test::random_image(x * y, seed) : test::blocky_image(x, y, 1, seed, 8);
          EXPECT_EQ(smooth(image, x, y, true, 1, bt, form),
                    oracle::classic_smooth(image, x, y, true, 1, table))
              << x << "x" << y << " bt " << bt << " form " << form;
          for (float dt : thresholds) {
            const int n = 2 * drovel::classic_half_extent(false, dt) + 1;
            // A mask wider than the image would be refused and end the test process. For dt 4, n
            // is 15, so widths 3, 7 and 11 are left out; the flat block above needs only 3 x 3 and
            // runs on every size.
            if (n > x || n > y) continue;
            EXPECT_EQ(smooth(image, x, y, false, dt, bt, form),
                      oracle::classic_smooth(image, x, y, false, dt, table))
                << x << "x" << y << " dt " << dt << " bt " << bt << " form " << form;
          }
        }
    }
}

TEST(ClassicSmoothing, MatchesTheOracleOnARealSample) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  // Stops here if the sample was not read in full, before the smoothing is given sizes that the
  // buffer does not match.
  ASSERT_EQ(camera.size(), 512u * 512u);
  const auto table = oracle::brightness_table(20, 2);
  EXPECT_EQ(smooth(camera, x, y, true, 4, 20),
            oracle::classic_smooth(camera, x, y, true, 4, table));
  EXPECT_EQ(smooth(camera, x, y, false, 4, 20),
            oracle::classic_smooth(camera, x, y, false, 4, table));
}

TEST(ClassicEnlarge, SameAsSenlarge) {
  // Two equal rows of 5 6 7 8, so the first enlarged row is the same whichever of them the border
  // mirrors.
  Bytes row = {5, 6, 7, 8, 5, 6, 7, 8};
  unsigned char* p = row.data();
  int x = 4, y = 2;
  Bytes enlarged(8 * 6);
  // The call redirects p to the enlarged copy and adds the border to both sizes: 4 + 2 * 2 = 8 and
  // 2 + 2 * 2 = 6.
  enlarge(&p, enlarged.data(), &x, &y, 2);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(p, enlarged.data());
  // The mirror repeats the edge pixel: 6 5 comes before 5 6 7 8, and 8 7 after it.
  EXPECT_EQ(Bytes(enlarged.begin(), enlarged.begin() + 8), (Bytes{6, 5, 5, 6, 7, 8, 8, 7}));

  for (int w : {1, 2, 5, 9})
    for (int h : {1, 3, 8})
      for (int border : {0, 1, 2, 4, 7}) {
        // The borders run from none to wider than the image, such as 7 around a single pixel, and
        // the two functions must agree there too.
        Bytes image = test::random_image(w * h, w * 100 + h * 10 + border);
        const std::size_t bytes = static_cast<std::size_t>(w + 2 * border) * (h + 2 * border);
        Bytes a(bytes), b(bytes);
        // Each call moves its own pointer and sizes, so both need a separate set that starts from
        // the same image.
        unsigned char* pa = image.data();
        unsigned char* pb = image.data();
        int xa = w, ya = h, xb = w, yb = h;
        enlarge(&pa, a.data(), &xa, &ya, border);
        senlarge(&pb, b.data(), &xb, &yb, 1, border);
        EXPECT_EQ(a, b) << w << "x" << h << " border " << border;
        EXPECT_EQ(xa, xb);
        EXPECT_EQ(ya, yb);
      }
}

TEST(ClassicMedian, SameAsDrovelMedian) {
  Bytes block = {10, 21, 10, 21, 255, 21, 10, 21, 10};
  // The eight neighbours are four 10s and four 21s, so the median is the mean of the middle two,
  // (10 + 21) / 2 = 15 after the cut. The centre's 255 is left out; counted in, it would make the
  // median 21.
  EXPECT_EQ(median(block.data(), 1, 1, 3), 15);
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    // Even seeds keep to a few small values, which makes many ties; odd ones use the full range.
    const Bytes image = test::random_image(5 * 4, seed, 0, seed % 2 ? 255 : 3);
    // Rows 1 to 2 and columns 1 to 3 of the 5 x 4 image are the pixels whose 3 x 3 block lies
    // wholly inside it. The row is passed before the column.
    for (int y = 1; y < 3; ++y)
      for (int x = 1; x < 4; ++x)
        EXPECT_EQ(median(image.data(), y, x, 5), drovel_median(image.data(), y, x, 5)) << seed;
  }
}

}  // namespace
