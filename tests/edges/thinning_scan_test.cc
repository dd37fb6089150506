// Both thinning scans (every edge pixel, or only changed neighbourhoods)
// against the literal oracle: on random maps wider than a 64-pixel word of
// bits, sparse to dense, with chains that grow and restart the scan, and
// on the maps localisation makes of the real samples with both masks.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../edges/edge_thinning.h"
#include "edges_oracle.h"
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Ints = std::vector<int>;
using drovel::ThinningScan;

// Both scans on copies of `marks`; each must give the oracle's map.
void expect_both_scans_match(const Ints& response, const Bytes& marks, int x, int y,
                             const std::string& what) {
  Bytes want = marks;
  oracle::thin_edges(response, want, x, y);
  for (ThinningScan scan : {ThinningScan::kEveryEdgePixel, ThinningScan::kChangedNeighbourhoods}) {
    Bytes got = marks;
    EXPECT_EQ(drovel::thin_marks(response.data(), got.data(), x, y, scan), scan) << what;
    ASSERT_EQ(got, want) << what << " scan " << static_cast<int>(scan);
  }
}

TEST(ThinningScans, RandomMapsSparseToDense) {
  std::mt19937 rng(11);
  const int mark_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 255};
  for (int round = 0; round < 300; ++round) {
    const int x = 9 + static_cast<int>(rng() % 190), y = 9 + static_cast<int>(rng() % 60);
    const size_t size = static_cast<size_t>(x) * y;
    // From a few isolated points to maps where most pixels are edges.
    const int density =
        round % 3 == 0 ? 1 + static_cast<int>(rng() % 5) : static_cast<int>(rng() % 90);
    Bytes marks(size, 100);
    Ints response(size);
    for (size_t i = 0; i < size; ++i) {
      response[i] = static_cast<int>(rng() % 5 == 0 ? 0 : rng() % (round % 2 ? 6 : 3000));
      if (rng() % 7 == 0) response[i] = -static_cast<int>(rng() % 50);
      if (static_cast<int>(rng() % 100) < density) {
        marks[i] = static_cast<unsigned char>(mark_values[rng() % 8]);
        response[i] = 1 + static_cast<int>(rng() % 3000);
      } else if (rng() % 10 == 0) {
        marks[i] = static_cast<unsigned char>(mark_values[8 + rng() % 3]);
      }
    }
    expect_both_scans_match(response, marks, x, y, "round " + std::to_string(round));
  }
}

// Lines of single pixels with strong responses beside them grow and bend,
// so that the scan restarts often, also across word boundaries of bits.
TEST(ThinningScans, GrowingLines) {
  std::mt19937 rng(12);
  for (int round = 0; round < 100; ++round) {
    const int x = 60 + static_cast<int>(rng() % 140), y = 20 + static_cast<int>(rng() % 40);
    Bytes marks(static_cast<size_t>(x) * y, 100);
    Ints response(marks.size());
    for (int& r : response) r = static_cast<int>(rng() % 40);
    for (int line = 0; line < 6; ++line) {
      int r = 4 + static_cast<int>(rng() % (y - 8)), c = 4 + static_cast<int>(rng() % (x - 8));
      for (int step = 0; step < 30; ++step) {
        marks[static_cast<size_t>(r) * x + c] = static_cast<unsigned char>(1 + rng() % 5);
        response[static_cast<size_t>(r) * x + c] = 100 + static_cast<int>(rng() % 100);
        r = std::min(y - 5, std::max(4, r + static_cast<int>(rng() % 3) - 1));
        c = std::min(x - 5, std::max(4, c + static_cast<int>(rng() % 3) - 1));
      }
    }
    expect_both_scans_match(response, marks, x, y, "round " + std::to_string(round));
  }
}

TEST(ThinningScans, LocalisedRealSamples) {
  struct Sample {
    const char* name;
    int max_no;
  };
  for (const Sample s : {Sample{"camera_512x512.pgm", 2775}, Sample{"camera_512x512.pgm", 2000},
                         Sample{"cell_550x660.pgm", 2775}}) {
    int x = 0, y = 0;
    const Bytes image = test::read_sample_pgm(s.name, &x, &y);
    ASSERT_GT(x, 0) << s.name;
    for (bool small : {false, true}) {
      const oracle::Table table = oracle::brightness_table(20, 6);
      const oracle::LocalisedEdges local =
          oracle::localise_edges(image, x, y, table, s.max_no, small);
      expect_both_scans_match(local.response, local.marks, x, y,
                              std::string(s.name) + (small ? " 3x3" : " 37"));
    }
  }
}

}  // namespace
