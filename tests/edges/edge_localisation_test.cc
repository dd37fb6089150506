// Edge localisation with both masks: which test gives the direction, which
// step it chooses, the non-maximum tests and their tie-break, and the
// margins.
#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edge_fixtures.h"
#include "test_support.h"

namespace {

using test::Bytes;
using test::Ints;

using EdgeRoutine = void (*)(const unsigned char*, int*, unsigned char*, const unsigned char*, int,
                             int, int);

struct Localised {
  Ints response;
  Bytes marks;
};

Localised localise(EdgeRoutine routine, const Bytes& image, const unsigned char* lut, int max_no,
                   int x, int y) {
  Localised out{Ints(image.size(), -99), Bytes(image.size(), 100)};
  routine(image.data(), out.response.data(), out.marks.data(), lut, max_no, x, y);
  return out;
}

// ---- Probes ---------------------------------------------------------------
//
// One centre pixel 'o' among members of chosen weights, in an image just
// large enough that the centre is the only pixel the marking pass visits.
// The table is made so that every other pixel sees a full similarity area
// and responds 0, except 'q', which sees nothing similar and so has the
// largest response of the image: the centre is marked exactly when the step
// it chooses does not lead to 'q'.
//
// Weights of a cell for the centre: '.' 0, 'h' 100, 'u' 75, 'v' 50, 'w' 1,
// 'q' 100, and those a probe gives its own letters.

struct WeightClass {
  char letter;
  int weight;
};

const WeightClass kCommonClasses[] = {{'h', 100}, {'u', 75}, {'v', 50}, {'w', 1}};

struct Probe {
  const char* name;
  EdgeRoutine routine;
  std::vector<std::string> cells;
  int expected_mark;  // 100: not marked
  std::vector<WeightClass> own_classes = {};
};

// Background 0, centre 128, 'q' 200; the classes get odd brightnesses from
// 127 down, so that no difference between two of them, nor between one and
// the background, hits an entry set for the centre or for 'q'.
struct ProbeImage {
  Bytes pixels;
  test::CustomTable table{100};
  int centre = -1, q = -1, area = 100;
};

ProbeImage build_probe(const Probe& p) {
  std::vector<WeightClass> classes(std::begin(kCommonClasses), std::end(kCommonClasses));
  classes.insert(classes.end(), p.own_classes.begin(), p.own_classes.end());
  ProbeImage img;
  img.table.set(128, 0);
  for (int v : {0, 128}) img.table.set(200 - v, 0);
  for (size_t k = 0; k < classes.size(); ++k) {
    const int v = 127 - 2 * static_cast<int>(k);
    img.table.set(128 - v, classes[k].weight).set(200 - v, 0);
  }
  const int size = static_cast<int>(p.cells.size());
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      const char cell = p.cells[r][c];
      int v = 0;
      if (cell == 'o') {
        v = 128;
        img.centre = r * size + c;
      } else if (cell == 'q') {
        v = 200;
        img.q = r * size + c;
        img.area += 100;
      }
      for (size_t k = 0; k < classes.size(); ++k)
        if (cell == classes[k].letter) {
          v = 127 - 2 * static_cast<int>(k);
          img.area += classes[k].weight;
        }
      img.pixels.push_back(static_cast<std::uint8_t>(v));
    }
  return img;
}

void run_probe(const Probe& p) {
  const int size = static_cast<int>(p.cells.size());
  const ProbeImage img = build_probe(p);
  const int centre = img.centre, q = img.q;
  const int max_no = 2000;
  const int threshold = p.routine == drovel_edges ? max_no : 730;
  const Localised out = localise(p.routine, img.pixels, img.table.get(), max_no, size, size);
  // The fixture's own premises: the centre's area as drawn, and no other
  // response but that of 'q'.
  ASSERT_EQ(out.response[centre], threshold - img.area) << p.name;
  for (int i = 0; i < size * size; ++i) {
    if (i != centre && i != q) {
      ASSERT_EQ(out.response[i], 0) << p.name << " at " << i;
    }
  }
  if (q >= 0) {
    ASSERT_GT(out.response[q], out.response[centre]) << p.name;
  }
  EXPECT_EQ(out.marks[centre], p.expected_mark) << p.name;
  for (int i = 0; i < size * size; ++i) {
    if (i != centre) {
      EXPECT_EQ(out.marks[i], 100) << p.name << " at " << i;
    }
  }
}

TEST(EdgeLocalisation, DiscProbes) {
  const Probe probes[] = {
      {"area 600 takes the second moments",
       drovel_edges,
       {".........", ".........", ".........", "......hh.", "....o.hh.", ".......h.", ".........",
        ".........", "........."},
       2},
      {"area 601 takes the first moments",
       drovel_edges,
       {".........", ".........", ".........", "......hh.", "....o.hh.", "......wh.", ".........",
        ".........", "........."},
       1},
      {"first moments apply but the step (0, 1) meets q: no second try",
       drovel_edges,
       {".........", ".........", ".........", "......hh.", "....oqhh.", "......wh.", ".........",
        ".........", "........."},
       100},
      {"length 900 against 0.9 * 1000: not longer",
       drovel_edges,
       {".........", ".....h...", ".........", "....hh...", "....ohhh.", "....hh...", ".........",
        "....h....", "........."},
       2},
      {"length 901 against 0.9 * 1001: longer",
       drovel_edges,
       {".........", ".....h...", ".........", "....hh...", "....ohhh.", "....hh...", ".....w...",
        "....h....", "........."},
       1},
      // |(785, 669)| is 1031.40002 in single precision, just above
      // 0.9 * 1146 = 1031.4 with 0.9 a double; with 0.9 in single precision
      // the product would round to 1031.40002 itself.
      {"length 1031.40002 against 0.9 * 1146: longer",
       drovel_edges,
       {".........", ".....h...", ".........", ".......h.", "....o.hc.", ".h.h.bh..", "..a.h.h..",
        "...h.....", "........."},
       1,
       {{'a', 15}, {'b', 39}, {'c', 92}}},
      // |(831, 623)| is 1038.600019..., which rounds to 1038.59998 in single
      // precision, not above 0.9 * 1154 = 1038.6.
      {"length 1038.59998 against 0.9 * 1154: not longer",
       drovel_edges,
       {".........", ".........", "......b..", "..h..a...", "...hohhh.", ".c....h..", ".....h...",
        "....hh...", "........."},
       2,
       {{'a', 62}, {'b', 69}, {'c', 23}}},
  };
  for (const auto& p : probes) run_probe(p);
}

TEST(EdgeLocalisation, SmallMaskProbes) {
  const Probe probes[] = {
      {"area 250 takes the second moments",
       drovel_edges_small,
       {".....", "...v.", "..oh.", ".....", "....."},
       2},
      {"area 251 takes the first moments",
       drovel_edges_small,
       {".....", "...v.", "..oh.", "...w.", "....."},
       1},
      {"first moments, ratio exactly 2: step (1, 1), not (1, 0)",
       drovel_edges_small,
       {".....", ".....", "..o..", "..qh.", "....."},
       1},
      {"first moments, ratio exactly -2: step (-1, 1), not (1, 0)",
       drovel_edges_small,
       {".....", "..qh.", "..o..", ".....", "....."},
       1},
      {"first moments, ratio 99/201: step (0, 1)",
       drovel_edges_small,
       {".....", "...w.", "..oh.", "...q.", "....."},
       1},
      {"first moments, ratio exactly 1/2: diagonal step",
       drovel_edges_small,
       {".....", ".....", "..oh.", "...q.", "....."},
       100},
      {"first moments, 125/250 by reciprocal first falls below 1/2: step (0, 1)",
       drovel_edges_small,
       {".....", "...v.", "..oh.", "..uq.", "....."},
       1},
      {"first moments, x moment 0: step (1, 0)",
       drovel_edges_small,
       {".....", ".....", ".hoq.", ".hhh.", "....."},
       1},
      {"second moments, yy moment 0: step (1, 0)",
       drovel_edges_small,
       {".....", ".....", ".hoq.", ".....", "....."},
       2},
      {"second moments, xy moment 0: step (1, 1)",
       drovel_edges_small,
       {".....", "..h..", "..o..", ".qhh.", "....."},
       2},
      {"second moments, xy moment above 0: step (-1, 1)",
       drovel_edges_small,
       {".....", ".h...", "..o..", "...q.", "....."},
       2},
      {"second moments, ratio exactly 1/2: diagonal step",
       drovel_edges_small,
       {".....", "..h..", "..oq.", "..h..", "....."},
       2},
      {"second moments, ratio exactly 2: diagonal step",
       drovel_edges_small,
       {".....", ".....", ".hoh.", "..q..", "....."},
       2},
  };
  for (const auto& p : probes) run_probe(p);
}

// ---- Whole images -----------------------------------------------------------

struct BoundaryCase {
  const char* name;
  EdgeRoutine routine;
  bool vertical;  // a vertical boundary between columns 9 and 10, else between rows 9 and 10
  bool line;      // a one-pixel line at column / row 10 instead of a boundary
  int margin, mark;
};

// Two pixels on either side of a straight boundary have equal responses;
// only the one on the forward side of the step is marked: the right one for
// (0, 1), the lower one for (1, 0). A thin line is marked by the second
// moments, across the line.
TEST(EdgeLocalisation, StraightBoundariesAndLines) {
  const BoundaryCase cases[] = {
      {"disc, vertical boundary", drovel_edges, true, false, 4, 1},
      {"disc, horizontal boundary", drovel_edges, false, false, 4, 1},
      {"disc, vertical line", drovel_edges, true, true, 4, 2},
      {"disc, horizontal line", drovel_edges, false, true, 4, 2},
      {"3x3, vertical boundary", drovel_edges_small, true, false, 2, 1},
      {"3x3, horizontal boundary", drovel_edges_small, false, false, 2, 1},
      {"3x3, vertical line", drovel_edges_small, true, true, 2, 2},
      {"3x3, horizontal line", drovel_edges_small, false, true, 2, 2},
  };
  test::Lut lut(20, 6);
  const int n = 20;
  for (const auto& c : cases) {
    const int end = c.line ? 11 : n;
    const Bytes image = c.vertical ? test::two_level_image(n, n, 50, 200, 10, end, 0, n)
                                   : test::two_level_image(n, n, 50, 200, 0, n, 10, end);
    const Localised out = localise(c.routine, image, lut.get(), 2650, n, n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int across = c.vertical ? x : y, along = c.vertical ? y : x;
        const bool marked = across == 10 && along >= c.margin && along < n - c.margin;
        ASSERT_EQ(out.marks[y * n + x], marked ? c.mark : 100)
            << c.name << " at " << x << "," << y << test::joined(test::mark_rows(out.marks, n));
      }
  }
}

TEST(EdgeLocalisation, UniformImagesHaveNoEdges) {
  test::Lut lut(20, 6);
  for (EdgeRoutine routine : {drovel_edges, drovel_edges_small})
    for (int max_no : {2650, 3700}) {
      const Localised out = localise(routine, Bytes(16 * 12, 140), lut.get(), max_no, 16, 12);
      EXPECT_EQ(out.marks, Bytes(16 * 12, 100));
      EXPECT_EQ(out.response, Ints(16 * 12, 0));
    }
}

// On noise with a generous threshold nearly every pixel responds; marks
// still keep the margin, sit only on positive responses, and are 1 or 2.
TEST(EdgeLocalisation, MarksKeepTheirMarginAndNeedAResponse) {
  test::Lut lut(25, 6);
  struct Case {
    EdgeRoutine routine;
    int margin;
  };
  for (const Case c : {Case{drovel_edges, 4}, Case{drovel_edges_small, 2}}) {
    const int x = 31, y = 23;
    const Localised out = localise(c.routine, test::random_image(x * y, 17), lut.get(), 3500, x, y);
    int marked = 0;
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) {
        const int m = out.marks[j * x + i];
        const bool inside = i >= c.margin && i < x - c.margin && j >= c.margin && j < y - c.margin;
        if (!inside || out.response[j * x + i] <= 0) {
          EXPECT_EQ(m, 100) << i << "," << j;
        }
        EXPECT_TRUE(m == 100 || m == 1 || m == 2) << m;
        marked += m != 100;
      }
    EXPECT_GT(marked, 20);
  }
}

TEST(EdgeLocalisation, ImagesTooSmallToMarkStillGetResponses) {
  test::Lut lut(25, 6);
  struct Case {
    EdgeRoutine routine;
    int x, y;
    bool may_mark;
  };
  const Case cases[] = {
      {drovel_edges, 8, 30, false},       {drovel_edges, 30, 8, false},
      {drovel_edges, 9, 30, true},        {drovel_edges, 30, 9, true},
      {drovel_edges_small, 4, 30, false}, {drovel_edges_small, 30, 4, false},
      {drovel_edges_small, 5, 30, true},  {drovel_edges_small, 30, 5, true},
  };
  for (const auto& c : cases) {
    int marked = 0, responding = 0;
    for (std::uint32_t seed = 0; seed < 6; ++seed) {
      const Localised out =
          localise(c.routine, test::random_image(c.x * c.y, seed), lut.get(), 3500, c.x, c.y);
      for (auto m : out.marks) marked += m != 100;
      for (int r : out.response) responding += r > 0;
    }
    EXPECT_GT(responding, 0) << c.x << "x" << c.y;
    if (c.may_mark) {
      EXPECT_GT(marked, 0) << c.x << "x" << c.y;
    } else {
      EXPECT_EQ(marked, 0) << c.x << "x" << c.y;
    }
  }
}

TEST(EdgeLocalisation, ResponseMapIsTheResponseRoutinesOutput) {
  test::Lut lut(20, 6);
  const Bytes image = test::blocky_image(40, 30, 1, 3, 12);
  Ints plain(image.size(), -1);
  drovel_principle(image.data(), plain.data(), lut.get(), 2650, 40, 30);
  EXPECT_EQ(localise(drovel_edges, image, lut.get(), 2650, 40, 30).response, plain);
  drovel_principle_small(image.data(), plain.data(), lut.get(), 2650, 40, 30);
  EXPECT_EQ(localise(drovel_edges_small, image, lut.get(), 2650, 40, 30).response, plain);
}

TEST(EdgeLocalisation, SmallMaskIgnoresMaxNo) {
  test::Lut lut(20, 6);
  const Bytes image = test::blocky_image(40, 30, 1, 6, 12);
  const Localised reference = localise(drovel_edges_small, image, lut.get(), 0, 40, 30);
  for (int max_no : {INT_MIN, -1, 730, 2650, INT_MAX}) {
    const Localised out = localise(drovel_edges_small, image, lut.get(), max_no, 40, 30);
    EXPECT_EQ(out.response, reference.response) << max_no;
    EXPECT_EQ(out.marks, reference.marks) << max_no;
  }
}

}  // namespace
