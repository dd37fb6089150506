// Response maps of both masks: which pixels are visited, which members are
// summed, and how the area meets the threshold.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edge_fixtures.h"
#include "test_support.h"

namespace {

using test::Bytes;
using test::Ints;

using ResponseRoutine = void (*)(const unsigned char*, int*, const unsigned char*, int, int, int);

Ints respond(ResponseRoutine routine, const Bytes& image, const unsigned char* lut, int max_no,
             int x, int y) {
  Ints response(image.size(), -99);  // every entry must be overwritten
  routine(image.data(), response.data(), lut, max_no, x, y);
  return response;
}

struct UniformCase {
  const char* name;
  ResponseRoutine routine;
  int radius, max_no, inside;  // response of every visited pixel
};

// With the sixth-power table every member of a uniform image weighs 100: an
// area of 3700 (37 pixels) or 900 (3x3).
TEST(EdgeResponse, UniformImagesAgainstTheThreshold) {
  const UniformCase cases[] = {
      {"disc, typical threshold", drovel_principle, 3, 2650, 0},
      {"disc, area equals threshold", drovel_principle, 3, 3700, 0},
      {"disc, threshold one above", drovel_principle, 3, 3701, 1},
      {"disc, large threshold", drovel_principle, 3, 5000, 1300},
      {"3x3, threshold fixed at 730", drovel_principle_small, 1, 2650, 0},
      {"3x3, max_no not read", drovel_principle_small, 1, 5000, 0},
  };
  test::Lut lut(20, 6);
  for (const auto& c : cases)
    for (int level : {0, 77, 255}) {
      const int x = 13, y = 11;
      const Ints r = respond(c.routine, Bytes(x * y, static_cast<std::uint8_t>(level)), lut.get(),
                             c.max_no, x, y);
      for (int j = 0; j < y; ++j)
        for (int i = 0; i < x; ++i) {
          const bool visited =
              i >= c.radius && i < x - c.radius && j >= c.radius && j < y - c.radius;
          ASSERT_EQ(r[j * x + i], visited ? c.inside : 0)
              << c.name << " level " << level << " at " << i << "," << j;
        }
    }
}

// With a table of zeros every visited pixel has the area 100 of its centre
// alone, so the map shows exactly which pixels are visited.
TEST(EdgeResponse, VisitedPixelsKeepTheMasksRadiusFromEveryBorder) {
  const test::CustomTable zeros(0);
  struct Case {
    ResponseRoutine routine;
    int radius, max_no, x, y;
  };
  const Case cases[] = {
      {drovel_principle, 3, 1000, 7, 7},    {drovel_principle, 3, 1000, 6, 9},
      {drovel_principle, 3, 1000, 9, 6},    {drovel_principle, 3, 1000, 8, 12},
      {drovel_principle, 3, 1000, 1, 1},    {drovel_principle_small, 1, 0, 3, 3},
      {drovel_principle_small, 1, 0, 2, 5}, {drovel_principle_small, 1, 0, 6, 4},
      {drovel_principle_small, 1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    const int expected = c.routine == drovel_principle ? c.max_no - 100 : 630;
    const Ints r =
        respond(c.routine, test::random_image(c.x * c.y, 4), zeros.get(), c.max_no, c.x, c.y);
    int visited = 0;
    for (int j = 0; j < c.y; ++j)
      for (int i = 0; i < c.x; ++i) {
        const bool inside =
            i >= c.radius && i < c.x - c.radius && j >= c.radius && j < c.y - c.radius;
        visited += inside;
        EXPECT_EQ(r[j * c.x + i], inside ? expected : 0)
            << c.x << "x" << c.y << " at " << i << "," << j;
      }
    if (c.x == 2 * c.radius + 1 && c.y == 2 * c.radius + 1) {
      EXPECT_EQ(visited, 1);
    }
  }
}

// One pixel of another brightness at each offset from the centre: the area
// drops by 100 exactly where the offset is a member of the mask.
TEST(EdgeResponse, MembersOfEachMask) {
  struct Case {
    ResponseRoutine routine;
    std::vector<std::string> members;  // x: member, o: centre
    int max_no;
  };
  const Case cases[] = {
      {drovel_principle,
       {"--xxx--", "-xxxxx-", "xxxxxxx", "xxxoxxx", "xxxxxxx", "-xxxxx-", "--xxx--"},
       3800},
      {drovel_principle_small, {"-----", "-xxx-", "-xox-", "-xxx-", "-----"}, 0},
  };
  test::Lut lut(20, 6);  // 100 for equal brightness, 0 at a difference of 100
  for (const auto& c : cases) {
    const int size = static_cast<int>(c.members.size()), half = size / 2;
    const int x = size + 4, y = size + 4, cx = x / 2, cy = y / 2;
    const int full = c.routine == drovel_principle ? 3700 : 900;
    const int threshold = c.routine == drovel_principle ? c.max_no : 730;
    for (int dy = -half; dy <= half; ++dy)
      for (int dx = -half; dx <= half; ++dx) {
        if (dx == 0 && dy == 0) continue;
        Bytes image(x * y, 60);
        image[(cy + dy) * x + cx + dx] = 160;
        const Ints r = respond(c.routine, image, lut.get(), c.max_no, x, y);
        const bool member = c.members[dy + half][dx + half] == 'x';
        const int n = full - (member ? 100 : 0);
        EXPECT_EQ(r[cy * x + cx], n <= threshold ? threshold - n : 0)
            << "offset " << dy << "," << dx;
      }
  }
}

// The weight of a member of brightness p against a centre c is the entry
// at c - p, not p - c.
TEST(EdgeResponse, TableIsReadAtCentreMinusMember) {
  test::CustomTable table(100);
  table.set(+10, 7).set(-10, 3);
  Bytes image(15 * 15, 90);
  image[7 * 15 + 7] = 100;  // centre 100 among 90s: difference +10
  const Ints disc = respond(drovel_principle, image, table.get(), 3800, 15, 15);
  EXPECT_EQ(disc[7 * 15 + 7], 3800 - (100 + 36 * 7));
  const Ints small = respond(drovel_principle_small, image, table.get(), 0, 15, 15);
  EXPECT_EQ(small[7 * 15 + 7], 730 - (100 + 8 * 7));
}

TEST(EdgeResponse, SmallMaskIgnoresMaxNo) {
  const Bytes image = test::blocky_image(30, 20, 1, 8, 30);
  test::Lut lut(20, 6);
  const Ints reference = respond(drovel_principle_small, image, lut.get(), 0, 30, 20);
  for (int max_no : {INT_MIN, -1, 730, 2650, INT_MAX})
    EXPECT_EQ(respond(drovel_principle_small, image, lut.get(), max_no, 30, 20), reference)
        << max_no;
  int responding = 0;
  for (int v : reference) responding += v > 0;
  EXPECT_GT(responding, 50);
}

TEST(EdgeResponse, ResponsesStayBelowThresholdMinusTheCentre) {
  test::Lut lut(12, 6);
  const Bytes image = test::random_image(40 * 30, 12);
  for (int v : respond(drovel_principle, image, lut.get(), 3000, 40, 30)) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 2900);
  }
  for (int v : respond(drovel_principle_small, image, lut.get(), 0, 40, 30)) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 630);
  }
}

TEST(EdgeResponse, EmptyOrNegativeSizesWriteNothing) {
  test::Lut lut(20, 6);
  Ints response(4, -5);
  const Bytes image(4, 0);
  for (auto routine : {drovel_principle, drovel_principle_small}) {
    routine(image.data(), response.data(), lut.get(), 2650, 0, 4);
    routine(image.data(), response.data(), lut.get(), 2650, -2, -2);
    EXPECT_EQ(response, Ints(4, -5));
  }
}

}  // namespace
