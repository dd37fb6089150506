// The library's edge routines against the literal oracle on random and real
// images, for both masks, with and without thinning: any faster code must
// keep these bit for bit.
#include "edges_oracle.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Ints = std::vector<int>;

// Result of one library edge run, both buffers x * y long, so they can be compared whole with the
// oracle's vectors.
struct Output {
  Ints response;
  Bytes marks;
};

// Runs the routine for the chosen mask on prefilled buffers. A response left unwritten keeps -7,
// and a pixel left unmarked keeps 100, which is above the 1 to 7 range counted as marks. The table
// pointer starts 256 entries in, so negative indexes reach the first half.
Output library_edges(const Bytes& image, int x, int y, const oracle::Table& table, int max_no,
                     bool small) {
  // The cast comes before the multiplication, so the product is computed as size_t rather than
  // int.
  Output out{Ints(static_cast<size_t>(x) * y, -7), Bytes(static_cast<size_t>(x) * y, 100)};
  (small ? drovel_edges_small : drovel_edges)(image.data(), out.response.data(), out.marks.data(),
                                              table.data() + 256, max_no, x, y);
  return out;
}

Ints library_response(const Bytes& image, int x, int y, const oracle::Table& table, int max_no,
                      bool small) {
  Ints response(static_cast<size_t>(x) * y, -7);
  (small ? drovel_principle_small : drovel_principle)(image.data(), response.data(),
                                                      table.data() + 256, max_no, x, y);
  return response;
}

// Compares every routine on one image; returns the number of marked pixels.
int compare_all(const Bytes& image, int x, int y, int bt, int max_no, bool small,
                const std::string& what) {
  const oracle::Table table = oracle::brightness_table(bt, 6);
  const oracle::LocalisedEdges want = oracle::localise_edges(image, x, y, table, max_no, small);
  EXPECT_EQ(library_response(image, x, y, table, max_no, small), want.response) << what;
  // Kept non-const because the thinning step below edits got.marks in place.
  Output got = library_edges(image, x, y, table, max_no, small);
  EXPECT_EQ(got.response, want.response) << what;
  EXPECT_EQ(got.marks, want.marks) << what;
  // Thins a copy, since want.marks is still needed unthinned for the count at the end.
  Bytes thinned = want.marks;
  oracle::thin_edges(want.response, thinned, x, y);
  drovel_thin(got.response.data(), got.marks.data(), x, y);
  EXPECT_EQ(got.marks, thinned) << what << " thinned";
  int marked = 0;
  // Only values up to 7 count: a pixel at the fill value 100 adds nothing.
  for (auto m : want.marks) marked += m <= 7;
  return marked;
}

TEST(EdgesAgainstOracle, RandomAndBlockyImages) {
  // The fixed seed, with plain remainders instead of library distributions, gives the same cases
  // on every run.
  std::mt19937 rng(31);
  const int brightness[] = {3, 8, 20, 45};
  const int thresholds[] = {1800, 2650, 3000, 3700, 3800};
  int marked = 0;
  for (int round = 0; round < 240; ++round) {
    const bool small = round % 2 == 1;
    // Sizes go down to 1x1, so images smaller than the mask are covered too.
    const int x = 1 + static_cast<int>(rng() % 48), y = 1 + static_cast<int>(rng() % 40);
    const int bt = brightness[rng() % 4], max_no = thresholds[rng() % 5];
    // Every third round is noise and every second uses the small mask, so both masks meet both
    // kinds of image: round 0 is noise with 37, round 3 noise with 3x3.
    const Bytes image = round % 3 == 0 ? test::random_image(static_cast<size_t>(x) * y, round)
                                       : test::blocky_image(x, y, 1, round, round % 5);
    marked += compare_all(image, x, y, bt, max_no, small,
                          "round " + std::to_string(round) + " " + std::to_string(x) + "x" +
                              std::to_string(y) + " bt " + std::to_string(bt) + " max_no " +
                              std::to_string(max_no) + (small ? " 3x3" : " 37"));
    // compare_all only records failures, so this stops at the first bad round instead of repeating
    // its output.
    if (HasFailure()) return;
  }
  EXPECT_GT(marked, 1000);  // the images do exercise the localisation
}

TEST(EdgesAgainstOracle, RealSamples) {
  for (const char* name : {"camera_512x512.pgm", "cell_550x660.pgm"}) {
    int x = 0, y = 0;
    const Bytes image = test::read_sample_pgm(name, &x, &y);
    // Fatal, because the routines below trust x and y to describe the buffer.
    ASSERT_EQ(image.size(), static_cast<size_t>(x) * y) << name;
    for (bool small : {false, true})
      for (int bt : {10, 20}) {
        const int marked = compare_all(image, x, y, bt, 2650, small, name);
        EXPECT_GT(marked, 200) << name;
      }
  }
}

TEST(EdgesAgainstOracle, WholeOperationOnTheCameraImage) {
  int x = 0, y = 0;
  const Bytes image = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::Lut lut(20, 6);
  for (bool small : {false, true}) {
    Bytes strength = image;
    // Shared by all the runs for this mask: drovel_edges receives it still holding earlier results
    // and has to overwrite them.
    Ints response(image.size());
    (small ? drovel_principle_small : drovel_principle)(image.data(), response.data(), lut.get(),
                                                        2650, x, y);
    int_to_uchar(response.data(), strength.data(), x * y);
    EXPECT_EQ(strength, oracle::detect_edges(image, x, y, 20, small, true, false, 2650, 0));
    for (bool thin : {false, true})
      for (int mode : {0, 1}) {
        // Drawing happens in place, so each combination starts again from the untouched image.
        Bytes drawn = image;
        Bytes marks(image.size(), 100);
        (small ? drovel_edges_small : drovel_edges)(image.data(), response.data(), marks.data(),
                                                    lut.get(), 2650, x, y);
        // Thinning has to come before drawing, which takes its pixels from the marks.
        if (thin) drovel_thin(response.data(), marks.data(), x, y);
        edge_draw(drawn.data(), marks.data(), x, y, mode);
        EXPECT_EQ(drawn, oracle::detect_edges(image, x, y, 20, small, false, thin, 2650, mode))
            << small << thin << mode;
      }
  }
}

// Thinning on its own, on random maps denser and more tangled than
// localisation makes them, with positive responses at every edge pixel.
TEST(EdgesAgainstOracle, ThinningOfRandomMarkMaps) {
  std::mt19937 rng(5);
  size_t changed = 0;
  for (int round = 0; round < 600; ++round) {
    const int x = 1 + static_cast<int>(rng() % 24), y = 1 + static_cast<int>(rng() % 24);
    const size_t size = static_cast<size_t>(x) * y;
    const int density = 10 + static_cast<int>(rng() % 50);
    // The first eight values go to edge pixels, the last two to background ones.
    const int mark_values[] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 200};
    Bytes marks(size, 100);
    Ints response(size);
    for (size_t i = 0; i < size; ++i) {
      // Odd rounds draw background responses from 0 to 7, giving many ties; even rounds go up to
      // 1999. Edge pixels replace this with 1 to 2000, so theirs is never zero.
      response[i] = static_cast<int>(rng() % 4 == 0 ? 0 : rng() % (round % 2 ? 8 : 2000));
      if (static_cast<int>(rng() % 100) < density) {
        marks[i] = static_cast<unsigned char>(mark_values[rng() % 8]);
        response[i] = 1 + static_cast<int>(rng() % 2000);
      } else if (rng() % 10 == 0) {
        marks[i] = static_cast<unsigned char>(mark_values[8 + rng() % 2]);
      }
    }
    Bytes want = marks;
    oracle::thin_edges(response, want, x, y);
    // Must run before drovel_thin, while marks still holds the input map.
    for (size_t i = 0; i < size; ++i) changed += marks[i] != want[i];
    drovel_thin(response.data(), marks.data(), x, y);
    ASSERT_EQ(marks, want) << "round " << round << " " << x << "x" << y;
  }
  // Guards against a vacuous pass in which thinning had almost nothing to alter.
  EXPECT_GT(changed, 2000u);  // the maps do exercise the thinning
}

}  // namespace
