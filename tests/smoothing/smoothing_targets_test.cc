// Every instruction set the smoothing kernel is compiled for, held bit for
// bit against the literal oracle: many sizes (vector blocks, partial blocks
// and rows shorter than one vector), thresholds, table sizes and flags.
#include <random>

#include <gtest/gtest.h>

#include "classic_smoothing_oracle.h"
#include "hwy/highway.h"
#include "hwy/tests/hwy_gtest.h"  // HWY_TARGET_INSTANTIATE_TEST_SUITE_P
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

// Runs each test once per target compiled and supported here. Under
// DROVEL_FORCE_SCALAR every run takes the plain loop instead.
class KernelTargets : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(KernelTargets);

int border_of(bool flat, float dt) { return flat ? 1 : static_cast<int>(2.0f * dt) + 1; }

// Brightness thresholds whose tables end in 1 to 16 chunks of 16 entries.
const int kBrightness[] = {1, 3, 7, 12, 20, 35, 47, 60, 100, 140, 255};
const float kThresholds[] = {0.3f, 0.5f, 0.57f, 1.0f, 1.3f, 2.0f, 2.6f, 3.3333333f, 4.0f};

Bytes some_image(int x, int y, int z, std::uint32_t seed) {
  return seed % 2 ? test::random_image(static_cast<size_t>(x) * y * z, seed)
                  : test::blocky_image(x, y, z, seed, 12);
}

TEST_P(KernelTargets, SlicesMatchTheOracle) {
  std::mt19937 rng(91);
  for (int round = 0; round < 400; ++round) {
    const bool flat = rng() % 4 == 0, exclude = rng() % 2 == 0;
    const float dt_x = kThresholds[rng() % 9], dt_y = rng() % 3 ? dt_x : kThresholds[rng() % 9];
    const int bt = kBrightness[rng() % 11], form = rng() % 2 ? 2 : 6;
    const int b = flat ? 1 : std::max(border_of(false, dt_x), border_of(false, dt_y));
    // Widths from 1 to about 40 beyond the border cross every partial
    // vector block; every 8th round is wider than one span of sums.
    const int x = b + static_cast<int>(round % 8 == 7 ? 250 + rng() % 40 : rng() % 41);
    const int y = b + static_cast<int>(rng() % 12);
    const Bytes image = some_image(x, y, 1, round);
    test::Lut lut(bt, form);
    Bytes got = image;
    drovel_smoothing(flat, got.data(), dt_x, dt_y, x, y, 1, lut.get(), exclude);
    ASSERT_EQ(got, oracle::smooth_slice(image, x, y, flat, dt_x, dt_y,
                                        oracle::brightness_table(bt, form), exclude))
        << "round " << round << ": " << x << "x" << y << " flat " << flat << " dt " << dt_x << ","
        << dt_y << " bt " << bt << " form " << form << " exclude " << exclude;
  }
}

TEST_P(KernelTargets, VolumesMatchTheOracle) {
  std::mt19937 rng(5);
  for (int round = 0; round < 120; ++round) {
    const bool flat = rng() % 3 == 0, exclude = rng() % 2 == 0;
    const float dt = kThresholds[rng() % 6], dt_z = rng() % 2 ? dt : kThresholds[rng() % 6];
    const int bt = kBrightness[rng() % 11];
    const int b = flat ? 1 : std::max(border_of(false, dt), border_of(false, dt_z));
    const int x = b + static_cast<int>(rng() % 40), y = b + static_cast<int>(rng() % 7),
              z = b + static_cast<int>(rng() % 4);
    const Bytes volume = some_image(x, y, z, round);
    test::Lut lut(bt, 2);
    Bytes got = volume;
    drovel_smoothing3d(nullptr, nullptr, flat, got.data(), dt, dt, dt_z, x, y, z, lut.get(),
                       exclude);
    ASSERT_EQ(got, oracle::smooth_volume(volume, x, y, z, flat, dt, dt, dt_z,
                                         oracle::brightness_table(bt, 2), exclude))
        << "round " << round << ": " << x << "x" << y << "x" << z << " flat " << flat << " dt "
        << dt << "," << dt_z << " bt " << bt << " exclude " << exclude;
  }
}

// Extremes of the sums: all-white images with the widest table and a large
// window, where every term has full weight, and a table of zeros.
TEST_P(KernelTargets, ExtremeSumsMatchTheOracle) {
  for (int bt : {0, 255}) {
    for (bool exclude : {false, true}) {
      const int x = 77, y = 31;
      Bytes image(static_cast<size_t>(x) * y, 255);
      for (size_t i = 0; i < image.size(); i += 13) image[i] = static_cast<std::uint8_t>(i % 256);
      test::Lut lut(bt, 2);
      Bytes got = image;
      drovel_smoothing(0, got.data(), 7.5f, 7.5f, x, y, 1, lut.get(), exclude);
      EXPECT_EQ(got, oracle::smooth_slice(image, x, y, false, 7.5f, 7.5f,
                                          oracle::brightness_table(bt, 2), exclude))
          << "bt " << bt << " exclude " << exclude;
    }
  }
}

// Boxes of more than 1600 terms, which flush the 32-bit partial sums of
// either kernel more than once per pixel, at full weight.
TEST_P(KernelTargets, LargeBoxesMatchTheOracle) {
  const int x = 37, y = 14, z = 8;
  Bytes volume(static_cast<size_t>(x) * y * z, 255);
  for (size_t i = 0; i < volume.size(); i += 7) volume[i] = static_cast<std::uint8_t>(200 + i % 56);
  for (int bt : {20, 255}) {
    test::Lut lut(bt, 2);
    Bytes got = volume;
    drovel_smoothing3d(nullptr, nullptr, 0, got.data(), 2.6f, 2.6f, 2.6f, x, y, z, lut.get(), 1);
    EXPECT_EQ(got, oracle::smooth_volume(volume, x, y, z, false, 2.6f, 2.6f, 2.6f,
                                         oracle::brightness_table(bt, 2), true))
        << "bt " << bt;
  }
}

TEST_P(KernelTargets, ClassicSmoothingMatchesTheOracle) {
  std::mt19937 rng(23);
  const float thresholds[] = {0.5f, 1.0f, 2.2f, 4.0f, 7.5f, 15.0f};
  const int brightness[] = {0, 3, 20, 47, 100, 255};
  for (int round = 0; round < 60; ++round) {
    const bool flat = round % 5 == 0;
    const float dt = thresholds[rng() % (round % 7 == 6 ? 6 : 5)];
    const int bt = brightness[rng() % 6], form = rng() % 2 ? 2 : 6;
    const int n = flat ? 3 : 2 * (static_cast<int>(1.5f * dt) + 1) + 1;
    const int x = n + static_cast<int>(rng() % 40), y = n + static_cast<int>(rng() % 8);
    const Bytes image = some_image(x, y, 1, round);
    test::Lut lut(bt, form);
    Bytes got = image;
    drovel_smoothing(flat, got.data(), dt, x, y, lut.get());
    ASSERT_EQ(got,
              oracle::classic_smooth(image, x, y, flat, dt, oracle::brightness_table(bt, form)))
        << "round " << round << ": " << x << "x" << y << " flat " << flat << " dt " << dt << " bt "
        << bt << " form " << form;
  }
}

// Tables the vector lookup cannot reproduce (not symmetric, growing with
// |d|, entries above 100) take the plain loop, whatever the target, and
// must still give the literal result.
TEST(IrregularTables, MatchTheOracle) {
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<std::uint8_t> table = oracle::brightness_table(20, 2);
    if (kind == 0) table[256 + 5] = 50;                     // asymmetric
    if (kind == 1) table[256 + 30] = table[256 - 30] = 90;  // grows again
    if (kind == 2) table[256] = 200;                        // above 100
    std::vector<unsigned char> block(table.begin(), table.end());
    const int x = 45, y = 17;
    const Bytes image = test::random_image(static_cast<size_t>(x) * y, kind, 60, 140);
    for (bool exclude : {false, true}) {
      Bytes got = image;
      drovel_smoothing(0, got.data(), 1.5f, 1.5f, x, y, 1, block.data() + 256, exclude);
      EXPECT_EQ(got, oracle::smooth_slice(image, x, y, false, 1.5f, 1.5f, table, exclude))
          << "kind " << kind << " exclude " << exclude;
    }
  }
}

TEST_P(KernelTargets, RealSamplesMatchTheOracle) {
  int x = 0, y = 0;
  const Bytes cell = test::read_sample_pgm("cell_550x660.pgm", &x, &y);
  ASSERT_EQ(cell.size(), 550u * 660u);
  for (int bt : {10, 20}) {
    const auto table = oracle::brightness_table(bt, 2);
    test::Lut lut(bt, 2);
    for (bool flat : {false, true}) {
      Bytes got = cell;
      drovel_smoothing(flat, got.data(), 2.5f, 2.5f, x, y, 1, lut.get(), true);
      EXPECT_EQ(got, oracle::smooth_slice(cell, x, y, flat, 2.5f, 2.5f, table, true)) << bt;
    }
  }
  const Bytes epi = test::read_file(test::sample_path("epi_128x96x24.u8"));
  ASSERT_EQ(epi.size(), 128u * 96u * 24u);
  const auto table = oracle::brightness_table(20, 2);
  test::Lut lut(20, 2);
  Bytes got = epi;
  drovel_smoothing3d(nullptr, nullptr, 0, got.data(), 1.5f, 1.5f, 1.5f, 128, 96, 24, lut.get(),
                     false);
  EXPECT_EQ(got, oracle::smooth_volume(epi, 128, 96, 24, false, 1.5f, 1.5f, 1.5f, table, false));
}

}  // namespace
