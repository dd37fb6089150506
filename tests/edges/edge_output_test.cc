// Writing the result: the rescaled response, the drawn edges, and the whole
// operation as the host's native runs it on the array elements.
#include "edges/edge_output.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edge_fixtures.h"
#include "edges/edge_detection.h"
#include "edges_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;
using test::Ints;

// ---- int_to_uchar -------------------------------------------------------------

TEST(Rescale, ResponsesToGreyValues) {
  struct Case {
    const char* name;
    Ints response;
    Bytes expected;
  };
  // Each expected value is (response - min) * 255 / (max - min) cut down to a whole number, never
  // rounded up: 10 of 40 gives 2550 / 40 = 63.75, stored as 63. When all values are equal the
  // range is 0 and every pixel becomes 0, so that case must not reach a division. The last two
  // rows need 64-bit arithmetic for the product and for the difference max - min.
  const Case cases[] = {
      {"10 of 40 is 63", {0, 10, 40, 20}, {0, 63, 255, 127}},
      {"min need not be 0", {-10, 0, 10}, {0, 127, 255}},
      {"first element is the largest", {9, 3, 0}, {255, 85, 0}},
      {"nothing responds", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"all equal but not 0", {7, 7, 7}, {0, 0, 0}},
      {"products beyond 32 bits", {0, 1 << 30, INT_MAX}, {0, 127, 255}},
      {"range beyond 32 bits", {INT_MIN, 0, INT_MAX}, {0, 127, 255}},
  };
  for (const auto& c : cases) {
    Bytes image(c.response.size(), 99);
    int_to_uchar(c.response.data(), image.data(), static_cast<int>(c.response.size()));
    EXPECT_EQ(image, c.expected) << c.name;
  }
}

// The multiply and shift against the division for every range it serves and
// every value in it, on both sample types, through the loop the rescale
// runs (min 0, as in the response path, and an offset min).
template <class Sample>
void expect_exact_rescale(int min) {
  const long long top = std::numeric_limits<Sample>::max();
  // Both buffers are sized once for the largest range and reused, so each pass may look only at
  // its first n elements; what lies beyond them is left from nothing or from an earlier pass.
  std::vector<int> response(drovel::kExactRescaleRange + 1);
  std::vector<Sample> image(response.size());
  for (long long range = 1; range <= drovel::kExactRescaleRange; ++range) {
    // A range of r has r + 1 values, both ends included.
    const std::size_t n = static_cast<std::size_t>(range) + 1;
    for (std::size_t d = 0; d < n; ++d) response[d] = min + static_cast<int>(d);
    drovel::rescale_stretch(response.data(), image.data(), n,
                            {min, min + static_cast<int>(range)});
    // d * top / range, stepped from d - 1's quotient and remainder.
    const long long step = top / range, step_remainder = top % range;
    // The expected value is carried along by addition, so the inner loop needs no division. For
    // top 255 and range 40 the step is 6 remainder 15: d = 1 gives 6 r 15, d = 2 gives 12 r 30,
    // and d = 3 reaches 18 r 45, which carries to 19 r 5, just as 765 / 40 does.
    long long quotient = 0, remainder = 0;
    for (std::size_t d = 0; d < n; ++d) {
      // The comparison comes before the step, while quotient still belongs to this d.
      if (image[d] != quotient) {
        // The unary plus promotes a byte sample to int, so that the message shows a number and not
        // a character.
        ADD_FAILURE() << "top " << top << " range " << range << " value " << d << ": "
                      << +image[d] << ", not " << quotient;
        // Leaving at the first mismatch keeps a wrong multiplier from reporting a failure for
        // thousands of values.
        return;
      }
      quotient += step;
      remainder += step_remainder;
      // One subtraction is enough: both addends are below range, so their sum is below 2 * range.
      if (remainder >= range) {
        remainder -= range;
        ++quotient;
      }
    }
  }
}

TEST(Rescale, MultiplyAndShiftMatchTheDivisionForEveryRange) {
  expect_exact_rescale<unsigned char>(0);
  expect_exact_rescale<std::uint16_t>(0);
  // With this min the largest range ends exactly at INT_MAX, so min + d reaches the top of int
  // without overflowing.
  expect_exact_rescale<std::uint16_t>(INT_MAX - static_cast<int>(drovel::kExactRescaleRange));
}

// Ranges just past the multiply and shift take the division: the same
// grey values either side of the boundary.
TEST(Rescale, RangesAroundTheExactBoundary) {
  for (long long range = drovel::kExactRescaleRange - 2; range <= drovel::kExactRescaleRange + 2;
       ++range) {
    // The call below is given no min or max, so the list has to hold both 0 and range itself for
    // the range under test to be the one used. The values between them are a small one, one about
    // a third of the way up and the last below the maximum.
    const Ints response = {0, 1, static_cast<int>(range / 3), static_cast<int>(range - 1),
                           static_cast<int>(range)};
    std::vector<std::uint16_t> wide(response.size());
    Bytes bytes(response.size());
    drovel::rescale_responses(response.data(), wide.data(), response.size());
    drovel::rescale_responses(response.data(), bytes.data(), response.size());
    for (std::size_t k = 0; k < response.size(); ++k) {
      // The ll suffix makes the product 64 bits wide before the division.
      EXPECT_EQ(wide[k], response[k] * 65535ll / range) << range << " " << response[k];
      EXPECT_EQ(bytes[k], response[k] * 255ll / range) << range << " " << response[k];
    }
  }
}

// The source pointer is null, so any read of a response would crash, and the two 99s show that
// nothing is written either. A negative count has to behave like 0 and not turn into a huge
// unsigned one.
TEST(Rescale, NoPixelsNothingRead) {
  Bytes image(2, 99);
  int_to_uchar(nullptr, image.data(), 0);
  int_to_uchar(nullptr, image.data(), -3);
  EXPECT_EQ(image, Bytes(2, 99));
}

// ---- edge_draw ----------------------------------------------------------------

Bytes draw(const std::vector<std::string>& marks, int mode) {
  // The width is taken from the first row, so marks must have at least one row and all rows must
  // be equally long.
  const int x = static_cast<int>(marks[0].size()), y = static_cast<int>(marks.size());
  // 128 is neither of the two values drawn, 0 and 255, so a pixel that was left alone can be told
  // from a drawn one.
  Bytes image(x * y, 128);
  edge_draw(image.data(), test::grid_bytes(marks, 100).data(), x, y, mode);
  return image;
}

// Draws as rows: '#' black, 'o' white, '.' untouched.
std::string picture(const Bytes& image, int x) {
  std::string s = "\n";
  for (size_t i = 0; i < image.size(); ++i) {
    // Any value other than the three expected ones shows up as '?' and so fails the comparison.
    s += image[i] == 0 ? '#' : image[i] == 255 ? 'o' : image[i] == 128 ? '.' : '?';
    if ((i + 1) % x == 0) s += '\n';
  }
  return s;
}

TEST(EdgeDraw, ModesAndRings) {
  struct Case {
    const char* name;
    std::vector<std::string> marks;
    int mode;
    std::vector<std::string> expected;
  };
  // In the mode 0 pair each pixel lies in the other's ring and still ends black, so black has to
  // win over white whatever the order of marks. In the border case the cell left of row 1 would be
  // the last cell of row 0 in memory; that cell stays '.', which shows that the ring is clipped by
  // column and not only by index.
  const Case cases[] = {
      {"mode 0: a horizontal pair, black in a ring of ten",
       {"......", "......", "..11..", "......", "......"},
       0,
       {"......", ".oooo.", ".o##o.", ".oooo.", "......"}},
      {"mode 1: black only",
       {"......", "......", "..11..", "......", "......"},
       1,
       {"......", "......", "..##..", "......", "......"}},
      {"any mode but 0: black only",
       {"......", "......", "..12..", "......", "......"},
       -1,
       {"......", "......", "..##..", "......", "......"}},
      {"7 is an edge mark, 8 is not",
       {".......", ".7...8.", "......."},
       0,
       {"ooo....", "o#o....", "ooo...."}},
      {"every mark up to 7 is drawn", {"01234567", "........"}, 1, {"########", "........"}},
      {"a ring stops at the border instead of wrapping",
       {"1....", ".....", "....1"},
       0,
       {"#o...", "oo.oo", "...o#"}},
  };
  for (const auto& c : cases) {
    const int x = static_cast<int>(c.marks[0].size());
    std::string want = "\n";
    for (const auto& r : c.expected) want += r + "\n";
    EXPECT_EQ(picture(draw(c.marks, c.mode), x), want) << c.name;
  }
}

// Bands of rows drawn one by one, in any order, give the whole drawing;
// the oracle checks it where no edge lies on the border.
TEST(EdgeDraw, BandsOfRowsDrawnApart) {
  std::mt19937 rng(21);
  for (int round = 0; round < 200; ++round) {
    // Sizes start at 1, so images a single pixel wide or high, where a ring is cut on opposite
    // sides at once, are covered too.
    const int x = 1 + static_cast<int>(rng() % 80), y = 1 + static_cast<int>(rng() % 40);
    const int mode = static_cast<int>(rng() % 2);
    const bool inner = round % 2 == 0;  // edges off the border, for the oracle
    Bytes marks(static_cast<size_t>(x) * y), image(marks.size());
    for (int r = 0; r < y; ++r)
      for (int c = 0; c < x; ++c) {
        const bool border = r == 0 || c == 0 || r == y - 1 || c == x - 1;
        // About one cell in nine becomes an edge mark from 0 to 7; the rest get 100, which is not
        // drawn. In inner rounds the border is forced to 100.
        marks[r * x + c] =
            (inner && border) || rng() % 9 != 0 ? 100 : static_cast<unsigned char>(rng() % 8);
        // Random grey values, unlike a flat background, make a stray write visible nearly
        // everywhere.
        image[r * x + c] = static_cast<unsigned char>(rng());
      }
    Bytes whole = image, banded = image;
    edge_draw(whole.data(), marks.data(), x, y, mode);
    // 0 and y are always among the cuts, so the bands together cover every row. Up to four more
    // cuts may repeat each other or an end, which gives empty bands that must draw nothing.
    std::vector<int> cuts = {0, y};
    for (int k = static_cast<int>(rng() % 5); k > 0; --k)
      cuts.push_back(static_cast<int>(rng() % (y + 1)));
    std::sort(cuts.begin(), cuts.end());
    // A mark in the row next to a cut has part of its ring in the neighbouring band, so equality
    // with the whole drawing shows that neither band loses or overwrites the other's pixels.
    for (size_t k = cuts.size() - 1; k > 0; --k)  // the last band first
      drovel::draw_edge_rows(banded.data(), marks.data(), x, y, mode, cuts[k - 1], cuts[k]);
    ASSERT_EQ(banded, whole) << "round " << round;
    if (inner) {
      Bytes literal = image;
      oracle::draw_edges(literal, marks, x, y, mode);
      ASSERT_EQ(whole, literal) << "round " << round;
    }
  }
}

// With -3 by -3 the product is 9, the true size of the buffers, so a test of the product alone
// would let it through; each side has to be checked.
TEST(EdgeDraw, NoPixelsNothingDrawn) {
  const Bytes marks(9, 1);
  Bytes image(9, 128);
  edge_draw(image.data(), marks.data(), 0, 3, 0);
  edge_draw(image.data(), marks.data(), -3, -3, 0);
  edge_draw(image.data(), marks.data(), 3, 0, 1);
  EXPECT_EQ(image, Bytes(9, 128));
}

// ---- The whole operation --------------------------------------------------

drovel::EdgeRequest request(bool small, bool principle, bool thin, int x, int y, int mode) {
  // The fixed 2650 is also the max_no given to the response routines and the oracle below, so the
  // results stay comparable.
  return {small, principle, thin, 2650, x, y, mode};
}

bool detect_in_place(unsigned char* image, const unsigned char* lut, const drovel::EdgeRequest& r) {
  // The shortage is dropped here; a test that needs to know what ran out calls
  // detect_edges_in_place itself.
  drovel::Shortage shortage;
  return drovel::detect_edges_in_place(image, lut, r, 1, &shortage) == drovel::EdgeOutcome::kDone;
}

TEST(EdgeDetection, ResponsePathIgnoresThinningAndDrawingMode) {
  const Bytes image = test::blocky_image(40, 30, 1, 2, 10);
  test::Lut lut(20, 6);
  for (bool small : {false, true}) {
    Ints response(image.size());
    (small ? drovel_principle_small : drovel_principle)(image.data(), response.data(), lut.get(),
                                                        2650, 40, 30);
    // The expected image is built from the two separate steps, response and then rescale, once per
    // mask; every combination of thinning and mode must then reproduce it.
    Bytes expected(image.size());
    int_to_uchar(response.data(), expected.data(), 40 * 30);
    for (bool thin : {false, true})
      for (int mode : {0, 1, 5}) {
        // Detection overwrites its input, so each combination starts from a fresh copy.
        Bytes got = image;
        EXPECT_TRUE(
            detect_in_place(got.data(), lut.get(), request(small, true, thin, 40, 30, mode)));
        EXPECT_EQ(got, expected) << small << thin << mode;
      }
  }
}

TEST(EdgeDetection, EdgePathFollowsTheFlags) {
  const Bytes image = test::blocky_image(48, 36, 1, 7, 6);
  test::Lut lut(20, 6);
  for (bool small : {false, true})
    for (bool thin : {false, true})
      for (int mode : {0, 2}) {
        Bytes got = image;
        EXPECT_TRUE(
            detect_in_place(got.data(), lut.get(), request(small, false, thin, 48, 36, mode)));
        // The oracle takes the brightness threshold 20 directly, and it must equal the one the
        // table was built with.
        EXPECT_EQ(got, oracle::detect_edges(image, 48, 36, 20, small, false, thin, 2650, mode))
            << small << thin << mode;
      }
}

// A flat image responds 0 everywhere, so the rescale meets a range of 0 and the 90s must turn into
// 0.
TEST(EdgeDetection, UniformImageGivesABlackResponse) {
  test::Lut lut(20, 6);
  for (bool small : {false, true}) {
    Bytes image(20 * 10, 90);
    EXPECT_TRUE(detect_in_place(image.data(), lut.get(), request(small, true, false, 20, 10, 0)));
    EXPECT_EQ(image, Bytes(20 * 10, 0));
  }
}

// One bright pixel on a flat image is the only pixel marked; thinning then
// removes it as an isolated point.
TEST(EdgeDetection, ThinningRemovesAnIsolatedEdgePixel) {
  test::Lut lut(20, 6);
  const int x = 20, y = 20;
  Bytes image(x * y, 60);
  image[10 * x + 9] = 200;
  for (bool small : {false, true}) {
    // Both runs start from the same pixels and differ only in the thinning flag.
    Bytes drawn = image, thinned = image;
    ASSERT_TRUE(detect_in_place(drawn.data(), lut.get(), request(small, false, false, x, y, 0)));
    ASSERT_TRUE(detect_in_place(thinned.data(), lut.get(), request(small, false, true, x, y, 0)));
    // The drawn result is the input with one black pixel in a ring of eight white ones; everything
    // else keeps its grey value.
    Bytes expected = image;
    expected[10 * x + 9] = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dy != 0 || dx != 0) expected[(10 + dy) * x + 9 + dx] = 255;
    EXPECT_EQ(drawn, expected) << small;
    // Once the only mark is gone nothing is drawn, so even the bright pixel keeps its 200.
    EXPECT_EQ(thinned, image) << small;
  }
}

TEST(EdgeDetection, MapsThatCannotBeAllocatedLeaveTheImageUnchanged) {
  test::Lut lut(20, 6);
  // The buffer holds only 16 pixels although the requests claim far more, so the failure has to
  // come before any pixel is read or written.
  const Bytes image = test::random_image(16, 3);
  struct Case {
    int x, y;
  };
  // 2^60 pixels cannot be allocated; (2^31 - 1)^2 cannot even be sized.
  for (const Case c : {Case{1 << 30, 1 << 30}, Case{INT_MAX, INT_MAX}})
    for (bool principle : {false, true}) {
      Bytes got = image;
      drovel::Shortage shortage;
      EXPECT_EQ(
          drovel::detect_edges_in_place(got.data(), lut.get(),
                                        request(false, principle, true, c.x, c.y, 0), 1, &shortage),
          drovel::EdgeOutcome::kOutOfMemory);
      // The response map is asked for first, and cannot be had.
      EXPECT_STREQ(shortage.what, "response map");
      EXPECT_EQ(got, image);
      // The exported routine reports it with the library's one line.
      testing::internal::CaptureStdout();
      // The capture must be started before this call and collected after it, since the routine
      // reports the failure only as text on standard output.
      drovel_edges_threaded(0, got.data(), principle, 1, 2775, 20, c.x, c.y, 0, 1);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough memory! \n");
      EXPECT_EQ(got, image);
    }
}

// A zero or negative side counts as success, not as a failure, on both the response path and the
// edge path.
TEST(EdgeDetection, EmptySizesChangeNothing) {
  test::Lut lut(20, 6);
  Bytes image(4, 9);
  for (bool principle : {false, true}) {
    EXPECT_TRUE(
        detect_in_place(image.data(), lut.get(), request(false, principle, false, 0, 4, 0)));
    EXPECT_TRUE(
        detect_in_place(image.data(), lut.get(), request(true, principle, false, 4, -1, 0)));
  }
  EXPECT_EQ(image, Bytes(4, 9));
}

}  // namespace
