// The threaded edge operation: the bytes of the literal oracle for every
// thread count, mask and output.
#include <random>

#include <gtest/gtest.h>

#include "edges_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

TEST(ThreadedEdges, MatchTheOracleForEveryThreadCount) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  ASSERT_EQ(camera.size(), 512u * 512u);
  struct Case {
    bool small, principle, thin;
    int drawing_mode;
  };
  const Case cases[] = {{false, false, true, 0},
                        {false, false, false, 1},
                        {true, false, true, 1},
                        {false, true, false, 0},
                        {true, true, false, 0}};
  for (const Case& c : cases) {
    const Bytes want =
        oracle::detect_edges(camera, x, y, 20, c.small, c.principle, c.thin, 2775, c.drawing_mode);
    for (int threads : {1, 2, 5, 0}) {
      Bytes got = camera;
      drovel_edges_threaded(c.small, got.data(), c.principle, c.thin, 2775, 20, x, y,
                            c.drawing_mode, threads);
      EXPECT_EQ(got, want) << "small " << c.small << " principle " << c.principle << " thin "
                           << c.thin << " threads " << threads;
    }
  }
}

// Thinning runs behind the localisation's bands of rows: images of one to
// several bands, and more threads than bands.
TEST(ThreadedEdges, SmallAndOddImagesMatchTheOracle) {
  std::mt19937 rng(4);
  const int thread_counts[] = {3, 2, 16};
  for (int round = 0; round < 60; ++round) {
    const int x = 1 + static_cast<int>(rng() % 90);
    const int y = 1 + static_cast<int>(rng() % (round < 30 ? 40 : 130));
    const bool small = round % 2 == 0;
    const Bytes image = round % 3 == 2 ? test::random_image(static_cast<size_t>(x) * y, round)
                                       : test::blocky_image(x, y, 1, round, 20);
    const Bytes want = oracle::detect_edges(image, x, y, 15, small, false, true, 2650, 0);
    Bytes got = image;
    const int threads = thread_counts[round % 3];
    drovel_edges_threaded(small, got.data(), 0, 1, 2650, 15, x, y, 0, threads);
    ASSERT_EQ(got, want) << "round " << round << ": " << x << "x" << y << " threads " << threads;
  }
}

// On one thread the thinning takes the bands of rows itself as it needs
// them; the last band, below its scan area, must still be localised (its
// marks filled) before drawing: heights just past a multiple of the band.
TEST(ThreadedEdges, BandsBelowTheThinningAreDrawnRight) {
  for (int y : {17, 19, 20, 33, 36, 49}) {
    const int x = 40;
    const Bytes image = test::blocky_image(x, y, 1, static_cast<std::uint32_t>(y), 20);
    for (int mode : {0, 1}) {
      Bytes got = image;
      drovel_edges_threaded(0, got.data(), 0, 1, 2650, 15, x, y, mode, 1);
      ASSERT_EQ(got, oracle::detect_edges(image, x, y, 15, false, false, true, 2650, mode))
          << x << "x" << y << " mode " << mode;
    }
  }
}

TEST(ThreadedEdges, CellSampleMatchesTheOracle) {
  int x = 0, y = 0;
  const Bytes cell = test::read_sample_pgm("cell_550x660.pgm", &x, &y);
  ASSERT_GT(cell.size(), 0u);
  for (bool small : {false, true}) {
    const Bytes want = oracle::detect_edges(cell, x, y, 20, small, false, true, 2775, 0);
    for (int threads : {4, 0}) {
      Bytes got = cell;
      drovel_edges_threaded(small, got.data(), 0, 1, 2775, 20, x, y, 0, threads);
      EXPECT_EQ(got, want) << "small " << small << " threads " << threads;
    }
  }
}

}  // namespace
