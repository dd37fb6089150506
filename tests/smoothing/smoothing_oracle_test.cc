// The library's smoothing against the literal oracle on random and real
// images: any faster kernel must keep these bit for bit.
#include "smoothing_oracle.h"

#include <random>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using test::Bytes;

// Order matters: the volume test draws from the first six only, which keeps its border at 5 or
// less, while slices use all nine and reach 9. The counts are literals in the draws, so a new
// entry needs them changed too.
const float kThresholds[] = {0.3f, 0.5f, 0.75f, 1.0f, 1.3f, 2.0f, 2.6f, 3.3333333f, 4.0f};
const int kBrightness[] = {1, 3, 20, 47, 255};

// Border the window needs, with 2 dt cut to an integer: 0.3 gives 1, 3.3333333 gives 7.
int border_of(bool flat, float dt) { return flat ? 1 : static_cast<int>(2.0f * dt) + 1; }

TEST(OracleComparison, SlicesOfRandomSizesAndParameters) {
  // The fixed seed makes a reported round repeatable. Another draw anywhere in the loop shifts the
  // parameters of everything after it.
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    const bool flat = rng() % 4 == 0, exclude = rng() % 2 == 0;
    const float dt_x = kThresholds[rng() % 9], dt_y = rng() % 3 ? dt_x : kThresholds[rng() % 9];
    const int bt = kBrightness[rng() % 5], form = rng() % 2 ? 2 : 6;
    const int b = flat ? 1 : std::max(border_of(false, dt_x), border_of(false, dt_y));
    // Sides start at the border width, so the mirror reflects only once here; smaller images have
    // their own tests.
    const int x = b + static_cast<int>(rng() % 40), y = b + static_cast<int>(rng() % 20);
    const Bytes image = round % 2 ? test::random_image(static_cast<size_t>(x) * y, round)
                                  : test::blocky_image(x, y, 1, round, 8);
    test::Lut lut(bt, form);
    Bytes got = image;
    drovel_smoothing(flat, got.data(), dt_x, dt_y, x, y, 1, lut.get(), exclude);
    // ASSERT stops at the first mismatch, whose message holds the parameters needed to repeat it.
    ASSERT_EQ(got, oracle::smooth_slice(image, x, y, flat, dt_x, dt_y,
                                        oracle::brightness_table(bt, form), exclude))
        << "round " << round << ": " << x << "x" << y << " flat " << flat << " dt " << dt_x << ","
        << dt_y << " bt " << bt << " form " << form << " exclude " << exclude;
  }
}

TEST(OracleComparison, VolumesOfRandomSizesAndParameters) {
  std::mt19937 rng(77);
  for (int round = 0; round < 80; ++round) {
    const bool flat = rng() % 3 == 0, exclude = rng() % 2 == 0;
    // One threshold serves x and y, and about half the rounds draw another for z, so a kernel that
    // mixed up z with the slice axes would be caught.
    const float dt = kThresholds[rng() % 6], dt_z = rng() % 2 ? dt : kThresholds[rng() % 6];
    const int bt = kBrightness[rng() % 5];
    const int b = flat ? 1 : std::max(border_of(false, dt), border_of(false, dt_z));
    // The larger border of the two thresholds bounds all three sides, so even the z axis is
    // mirrored only once.
    const int x = b + static_cast<int>(rng() % 12), y = b + static_cast<int>(rng() % 9),
              z = b + static_cast<int>(rng() % 5);
    const Bytes volume = round % 2 ? test::random_image(static_cast<size_t>(x) * y * z, round)
                                   : test::blocky_image(x, y, z, round, 8);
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

TEST(OracleComparison, RealSamples) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  // The size is asserted before smoothing, which would otherwise run past the end of a short
  // buffer; the same holds for the volume below, whose sides are literals.
  ASSERT_EQ(camera.size(), 512u * 512u);
  const auto table = oracle::brightness_table(20, 2);
  test::Lut lut(20, 2);
  for (bool exclude : {false, true}) {
    Bytes got = camera;
    drovel_smoothing(0, got.data(), 2, 2, x, y, 1, lut.get(), exclude);
    EXPECT_EQ(got, oracle::smooth_slice(camera, x, y, false, 2, 2, table, exclude));
  }
  const Bytes epi = test::read_file(test::sample_path("epi_128x96x24.u8"));
  ASSERT_EQ(epi.size(), 128u * 96u * 24u);
  for (bool flat : {false, true}) {
    Bytes got = epi;
    drovel_smoothing3d(nullptr, nullptr, flat, got.data(), 1, 1, 1, 128, 96, 24, lut.get(), true);
    EXPECT_EQ(got, oracle::smooth_volume(epi, 128, 96, 24, flat, 1, 1, 1, table, true));
  }
}

}  // namespace
