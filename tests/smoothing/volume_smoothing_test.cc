// Volume smoothing: 3D masks, border, median and the worked cases.
#include "smoothing/volume_smoothing.h"

#include <vector>

#include <gtest/gtest.h>

#include "smoothing/window.h"
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

// One Gaussian width and the mask weights expected for it. `axis` runs from the centre out to the
// half-extent, so its length also fixes the expected extent: four entries for dt 1 mean a
// half-extent of 3.
struct MaskValues {
  float dt;
  std::vector<int> axis;  // bytes at 0, 1, 2, ... steps along one axis
  int at_110, at_111;
};

// The weights fit 100 * exp(-d^2 / (2 * dt^2)) with the fraction dropped. For dt 1, one step gives
// 60.7, stored as 60; (1,1,0) has d^2 = 2 and gives 36.8, stored as 36; (1,1,1) gives 22.3, stored
// as 22.
TEST(GaussianMask3d, WorkedValues) {
  const MaskValues cases[] = {{0.5f, {100, 13, 0}, 1, 0},
                              {1, {100, 60, 13, 1}, 36, 22},
                              {2, {100, 88, 60, 32, 13, 4}, 77, 68},
                              {4, {100, 96, 88, 75, 60, 45, 32, 21, 13, 7}, 93, 91}};
  for (const auto& c : cases) {
    int r = 0;
    ASSERT_TRUE(drovel::gaussian_half_extent(c.dt, &r));
    // Must stop the test on a mismatch, because the loop below indexes `axis` up to r.
    ASSERT_EQ(r + 1, static_cast<int>(c.axis.size()));
    drovel::WindowStorage s;
    drovel::Shortage shortage;
    ASSERT_TRUE(
        drovel::build_gaussian_window(&s, r, r, r, c.dt, c.dt, c.dt, 100, 10000, 19999, &shortage));
    const int n = 2 * r + 1;
    // Takes offsets from the centre, -r..r on each axis; x varies fastest and z slowest.
    auto at = [&](int a, int b, int cc) { return s.mask[((cc + r) * n + (b + r)) * n + (a + r)]; };
    for (int k = 0; k <= r; ++k) {
      EXPECT_EQ(at(k, 0, 0), c.axis[k]) << c.dt;
      EXPECT_EQ(at(0, k, 0), c.axis[k]) << c.dt;
      // The negative z offset also checks that the mask is symmetric about its centre.
      EXPECT_EQ(at(0, 0, -k), c.axis[k]) << c.dt;
    }
    EXPECT_EQ(at(1, 1, 0), c.at_110) << c.dt;
    EXPECT_EQ(at(1, 1, 1), c.at_111) << c.dt;
    EXPECT_EQ(at(r, r, r), 0) << c.dt;
  }
}

TEST(MirrorBorder3d, EveryAxisRepeatsItsEdgeVoxel) {
  // 4 x 4 x 4 volume whose value encodes one axis at a time.
  for (int axis = 0; axis < 3; ++axis) {
    Bytes volume(64);
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          volume[(z * 4 + y) * 4 + x] = 5 + (axis == 0 ? x : axis == 1 ? y : z);
    unsigned char* p = volume.data();
    int x = 4, y = 4, z = 4;
    Bytes enlarged(8 * 8 * 8);
    senlarge3d(&p, enlarged.data(), &x, &y, &z, 2);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(z, 8);
    // With a border of 2 the source values 5..8 land at positions 2..5. Position 1 repeats the
    // edge value 5 and position 0 takes the next one in, 6; the far end mirrors likewise as 8, 7.
    const Bytes expected = {6, 5, 5, 6, 7, 8, 8, 7};
    for (int k = 0; k < 8; ++k) {
      const int i = axis == 0 ? k : axis == 1 ? k * 8 : k * 64;
      // The probed line is held at fixed coordinates on the other two axes, some of them inside
      // the border (x = 1 and z = 7 for the y axis), so corners filled from several axes are
      // covered too.
      EXPECT_EQ(enlarged[i + (axis == 0   ? 3 * 8 + 5 * 64
                              : axis == 1 ? 1 + 7 * 64
                                          : 6 + 2 * 8)],
                expected[k])
          << axis << " " << k;
    }
  }
}

TEST(Median3d, ThirteenTensAndThirteenTwentyOnes) {
  Bytes block(27);
  for (int i = 0; i < 27; ++i) block[i] = i < 13 ? 10 : 21;
  // Leaves 13 tens and 13 twenty-ones around the centre. The two middle values average to 31 / 2 =
  // 15 in integers; had the centre counted, the median of 27 would be 21.
  block[13] = 255;  // the centre
  EXPECT_EQ(drovel_median3d(block.data(), 1, 1, 1, 3, 3), 15);
}

// Smooths in place on its by-value copy, so callers can still compare the result with their input.
// One dt serves all three axes.
Bytes smooth(Bytes v, int x, int y, int z, bool flat, float dt, int bt, bool exclude) {
  test::Lut lut(bt, 2);
  drovel_smoothing3d(nullptr, nullptr, flat, v.data(), dt, dt, dt, x, y, z, lut.get(), exclude);
  return v;
}

TEST(FlatPath3d, HundredAmongNinetiesAndLoneBrightVoxel) {
  Bytes v(125, 90);
  v[62] = 100;
  EXPECT_EQ(smooth(v, 5, 5, 5, true, 0, 20, false)[62], 90);
  EXPECT_EQ(smooth(v, 5, 5, 5, true, 0, 20, true)[62], 90);

  // A step of 200 is far beyond the brightness threshold of 20, so the neighbours carry no weight.
  // Counting the centre keeps the voxel; excluding it leaves nothing to average, and the
  // neighbours' median, 0, replaces it.
  Bytes lone(125, 0);
  lone[62] = 200;
  EXPECT_EQ(smooth(lone, 5, 5, 5, true, 0, 20, false), lone);
  EXPECT_EQ(smooth(lone, 5, 5, 5, true, 0, 20, true), Bytes(125, 0));
}

TEST(BothPaths3d, UniformVolumesStayUnchanged) {
  for (int level : {0, 90, 255})
    for (bool flat : {true, false})
      for (bool exclude : {false, true}) {
        const Bytes v(10 * 11 * 12, static_cast<std::uint8_t>(level));
        EXPECT_EQ(smooth(v, 10, 11, 12, flat, 4, 20, exclude), v) << level << flat << exclude;
      }
}

TEST(FlatPath3d, OneSliceNeverTakesTheMedian) {
  // The slices before and after are copies: the voxel's own two copies weigh
  // 200, one more than the limit.
  const Bytes v = test::random_image(9 * 7, 4);
  const auto table = oracle::brightness_table(20, 2);
  const Bytes out = smooth(v, 9, 7, 1, true, 0, 20, true);
  EXPECT_EQ(out, oracle::smooth_volume(v, 9, 7, 1, true, 0, 0, 0, table, true));
  // The same lone voxel is wiped out in the five-slice volume above; here its copies in the
  // adjacent slices keep it at 200.
  Bytes lone(9 * 7, 0);
  lone[4 * 9 + 4] = 200;
  EXPECT_EQ(smooth(lone, 9, 7, 1, true, 0, 20, true)[4 * 9 + 4], 200);
}

TEST(GaussianPath3d, AnisotropicBoxMatchesTheOracle) {
  const Bytes v = test::blocky_image(9, 8, 7, 21, 5);
  const auto table = oracle::brightness_table(20, 2);
  test::Lut lut(20, 2);
  for (bool exclude : {false, true}) {
    Bytes out = v;
    drovel_smoothing3d(nullptr, nullptr, 0, out.data(), 1, 1, 0.5f, 9, 8, 7, lut.get(), exclude);
    EXPECT_EQ(out, oracle::smooth_volume(v, 9, 8, 7, false, 1, 1, 0.5f, table, exclude));
  }
}

TEST(Mends3d, VolumeThinnerThanTheBorder) {
  // Two slices with dt 4 (border 9): reflection repeats them along z.
  const Bytes v = test::blocky_image(20, 20, 2, 8, 3);
  Bytes stacked;  // the same two slices mirrored to 20 slices: 1 0 0 1 1 0 ...
  for (int z = 0; z < 20; ++z) {
    // Gives the order 0 1 1 0 0 1 1 0, with period 4, the sequence that reflecting two slices at
    // both ends produces.
    const int src = (z % 4 == 0 || z % 4 == 3) ? 0 : 1;
    stacked.insert(stacked.end(), v.begin() + src * 400, v.begin() + (src + 1) * 400);
  }
  // Deep inside a long periodic stack the result depends on the period only.
  const Bytes small = smooth(v, 20, 20, 2, false, 4, 20, false);
  const Bytes tall = smooth(stacked, 20, 20, 20, false, 4, 20, false);
  // Slice 8 is a multiple of the period, so it sees the same neighbours as slice 0 of the thin
  // volume. Its reach of 9 passes the stack's start by one slice, where the mirror continues the
  // same pattern.
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 400),
            Bytes(tall.begin() + 8 * 400, tall.begin() + 9 * 400));
}

// An image whose enlarged copy has a side past INT_MAX is too large, not a
// matter of the threshold; an empty one needs no copy at all.
TEST(Mends3d, CopiesThatCannotBeAddressedAreTooLarge) {
  drovel::VolumeSmoothing v;
  EXPECT_EQ(drovel::prepare_volume_smoothing(&v, false, 1, 1, 1, 2147483647, 1, 1),
            drovel::Preparation::kTooLarge);
  // Two sides at INT_MAX would not fit either, so the zero side has to decide before any enlarged
  // size is rejected.
  drovel::VolumeSmoothing empty;
  EXPECT_EQ(drovel::prepare_volume_smoothing(&empty, false, 1, 1, 1, 2147483647, 2147483647, 0),
            drovel::Preparation::kReady);
  drovel::SliceSmoothing s;
  EXPECT_EQ(drovel::prepare_slice_smoothing(&s, true, 0, 0, 2147483647, 5),
            drovel::Preparation::kTooLarge);
}

}  // namespace
