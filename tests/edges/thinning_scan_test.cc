// Both thinning scans (every edge pixel, or only changed neighbourhoods),
// and the thinning in bands, against the literal oracle: on random maps
// wider than a 64-pixel word of bits, sparse to dense, with chains that
// grow and restart the scan, and on the maps localisation makes of the
// real samples with both masks.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../edges/banded_thinning.h"
#include "../../edges/edge_thinning.h"
#include "edges_oracle.h"
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Ints = std::vector<int>;
using drovel::ThinningScan;

// The bits of the edge pixels (marks up to 7) of a map.
std::vector<std::uint64_t> edge_bits(const Bytes& marks, int x, int y) {
  const std::ptrdiff_t words = drovel::words_per_row(x);
  std::vector<std::uint64_t> bits(static_cast<size_t>(words) * y);
  for (int r = 0; r < y; ++r)
    for (int c = 0; c < x; ++c)
      if (marks[static_cast<size_t>(r) * x + c] <= 7) drovel::set_bit(bits.data() + r * words, c);
  return bits;
}

using Work = std::vector<std::uint32_t>;

// Thins `marks` in bands cut as `shape` says, then by `work` per row where
// given, the guesses in the order `rng` shuffles them to, as threads may
// take them, each band settled as soon as it may be, and the rows settles
// leave to copy copied at random times between; the edge bits must stay
// exact. The storage has a guard word beyond what the bands may use, and
// each guess must leave the copies beside its band's as they were: the
// settles re-check every guess, so a stray write there would not show in
// the map.
Bytes thin_in_bands(const Ints& response, const Bytes& marks, int x, int y,
                    const drovel::ThinningBands& shape, std::mt19937& rng,
                    const Work* work = nullptr) {
  Bytes got = marks;
  std::vector<std::uint64_t> bits = edge_bits(marks, x, y);
  const size_t words = drovel::BandedThinning::storage_words(x, y, shape);
  constexpr std::uint64_t kGuard = 0x5ca1ab1e0ddba11ull;
  std::vector<std::uint64_t> storage(words + 1, 0);
  storage[words] = kGuard;
  drovel::BandedThinning bands(response.data(), got.data(), x, y,
                               {bits.data(), drovel::words_per_row(x)}, shape, storage.data());
  EXPECT_TRUE(bands.ready());
  if (work != nullptr) bands.cut_by_work(work->data());
  std::vector<int> order(static_cast<size_t>(bands.bands()));
  for (size_t b = 0; b < order.size(); ++b) order[b] = static_cast<int>(b);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<bool> guessed(order.size());
  int settled = 0;
  for (int b : order) {
    // The copies beside it, which only their own guesses write.
    size_t first = 0, end = 0, above = 0, below = 0, unused = 0;
    bands.storage_of(b, &first, &end);
    if (b > 0) bands.storage_of(b - 1, &above, &unused);
    if (b + 1 < bands.bands()) bands.storage_of(b + 1, &unused, &below);
    above = b > 0 ? above : first;
    below = b + 1 < bands.bands() ? below : words + 1;
    const std::vector<std::uint64_t> before_above(storage.begin() + above, storage.begin() + first);
    const std::vector<std::uint64_t> before_below(storage.begin() + end, storage.begin() + below);
    bands.guess(b);
    EXPECT_LE(end, words);
    EXPECT_TRUE(std::equal(before_above.begin(), before_above.end(), storage.begin() + above))
        << "the guess of band " << b << " wrote into the copy before its own";
    EXPECT_TRUE(std::equal(before_below.begin(), before_below.end(), storage.begin() + end))
        << "the guess of band " << b << " wrote past its own copy";
    guessed[static_cast<size_t>(b)] = true;
    for (; settled < bands.bands(); ++settled) {
      const int last = bands.last_guess_before_settle(settled);
      if (!std::all_of(guessed.begin() + settled, guessed.begin() + last + 1,
                       [](bool g) { return g; }))
        break;
      bands.settle(settled);
      while (rng() % 3 == 0 && bands.take_over_rows_left()) {
      }
    }
  }
  bands.take_over_all_rows_left();
  EXPECT_FALSE(bands.take_over_rows_left());
  EXPECT_EQ(settled, bands.bands());
  EXPECT_EQ(bits, edge_bits(got, x, y)) << "edge bits after banded thinning";
  EXPECT_EQ(storage[words], kGuard) << "bands wrote past their storage";
  return got;
}

// Costs of rows to cut bands by: random, one row costing more than all the
// others, nothing at all (one band takes every row), and rising down the
// map, so that the bands shrink to single rows.
std::vector<Work> works_for(int y, std::mt19937& rng) {
  std::vector<Work> works(4, Work(static_cast<size_t>(y)));
  for (int r = 0; r < y; ++r) {
    const size_t k = static_cast<size_t>(r);
    works[0][k] = static_cast<std::uint32_t>(rng() % 1000);
    works[1][k] = r == y / 2 ? 1000000u : 1u;
    works[2][k] = 0;
    works[3][k] = static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(r) * 50;
  }
  return works;
}

// Bands from a row without warming up or following the scan up, through
// bands shorter than the warm-up, to the shape the threaded edge detection
// uses; take-overs where the guess went higher than it follows the scan,
// and only where it went no higher than the row above.
const drovel::ThinningBands kShapes[] = {{1, 0, 0, 8},     {6, 0, 0, 8},  {9, 2, 1, 4, 0},
                                         {4, 16, 4, 2},    {16, 4, 2, 8}, {64, 16, 4, 16},
                                         {12, 6, 1, 4, 12}};
// Bands of a few rows, where most rows are near a band's first rows.
const drovel::ThinningBands kFewRows[] = {{5, 0, 0, 8},    {6, 0, 0, 8},  {7, 0, 0, 8},
                                          {8, 1, 1, 4, 0}, {12, 3, 2, 6}, {3, 8, 2, 2}};

std::string describe(const drovel::ThinningBands& s) {
  return ", bands of " + std::to_string(s.rows) + " rows, warm-up " + std::to_string(s.warm_up) +
         ", climb " + std::to_string(s.climb) + ", take-over " + std::to_string(s.take_over) +
         " climbing " + std::to_string(s.take_over_climb);
}

// Both scans on copies of `marks`, and the bands of a few shapes; each must
// give the oracle's map.
void expect_both_scans_match(const Ints& response, const Bytes& marks, int x, int y,
                             const std::string& what) {
  Bytes want = marks;
  oracle::thin_edges(response, want, x, y);
  for (ThinningScan scan : {ThinningScan::kEveryEdgePixel, ThinningScan::kChangedNeighbourhoods}) {
    Bytes got = marks;
    EXPECT_EQ(drovel::thin_marks(response.data(), got.data(), x, y, scan), scan) << what;
    ASSERT_EQ(got, want) << what << " scan " << static_cast<int>(scan);
  }
  std::mt19937 rng(static_cast<unsigned>(x * 131 + y));
  for (const drovel::ThinningBands& shape : kShapes) {
    if (x <= 8 || y <= 8) break;
    ASSERT_EQ(thin_in_bands(response, marks, x, y, shape, rng), want) << what << describe(shape);
  }
  if (x <= 8 || y <= 8) return;
  const std::vector<Work> works = works_for(y, rng);
  for (size_t k = 0; k < works.size(); ++k) {
    for (const drovel::ThinningBands& shape : {kShapes[2], kShapes[3], kShapes[4]}) {
      ASSERT_EQ(thin_in_bands(response, marks, x, y, shape, rng, &works[k]), want)
          << what << describe(shape) << ", cut by work " << k;
    }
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

// A small dense map in bands of a few rows, where a band's first rows often
// differ from its guess and restarts cross from band to band; each seed
// gives one map.
void expect_bands_of_few_rows_match(unsigned seed) {
  std::mt19937 rng(seed);
  const int x = 9 + static_cast<int>(rng() % 40), y = 12 + static_cast<int>(rng() % 30);
  const size_t size = static_cast<size_t>(x) * y;
  const int density = 20 + static_cast<int>(rng() % 50);
  Bytes marks(size, 100);
  Ints response(size);
  for (size_t i = 0; i < size; ++i) {
    response[i] = static_cast<int>(rng() % 10);
    if (static_cast<int>(rng() % 100) < density) {
      marks[i] = static_cast<unsigned char>(1 + rng() % 6);
      response[i] = 1 + static_cast<int>(rng() % 10);
    }
  }
  Bytes want = marks;
  oracle::thin_edges(response, want, x, y);
  for (const drovel::ThinningBands& shape : kFewRows) {
    ASSERT_EQ(thin_in_bands(response, marks, x, y, shape, rng), want)
        << "seed " << seed << describe(shape);
  }
  const std::vector<Work> works = works_for(y, rng);
  for (size_t k = 0; k < works.size(); ++k) {
    const drovel::ThinningBands& shape = kFewRows[(seed + k) % std::size(kFewRows)];
    ASSERT_EQ(thin_in_bands(response, marks, x, y, shape, rng, &works[k]), want)
        << "seed " << seed << describe(shape) << ", cut by work " << k;
  }
}

TEST(ThinningScans, BandsOfFewRowsOnDenseMaps) {
  for (unsigned seed = 0; seed < 4000; ++seed) expect_bands_of_few_rows_match(seed);
  // Maps found by a search over many seeds where a take-over that compared
  // one row too few above, or allowed a guess that had gone back two rows,
  // went wrong.
  for (unsigned seed : {21678u, 47022u, 143457u}) expect_bands_of_few_rows_match(seed);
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
