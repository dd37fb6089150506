// Sums far beyond 32 bits, at full weight, on every instruction set and in
// the plain loops, with results known without an oracle.
//
// The 32-bit partial sums the kernels keep before widening to 64 bits:
// - window_sums (tables whose first zero lies above 127, as bt 255's) sums
//   kPairsPerFlush = 400 pairs, 800 terms of at most g L v = 100 x 100 x
//   255, per int32 lane: at most 2.04e9 < 2^31.
// - mirror_sums (tables whose first zero lies at 127 or below) sums 800
//   mirror pairs per lane: weights g (L+ + L-) up to 1.6e7, weighted
//   differences g (L+ d+ + L- d-) up to 2.03e9.
// - the edge response sums 36 table entries of at most 100 in 16-bit lanes
//   (3600); its mask has one size, so full weight is its worst case.
// Every Gaussian window here sums, for one pixel, several times 2^31 or
// more, and the longest row brings one flush near its bound; the classic
// smoothing, 32-bit by design, is taken to its limit. Each test asserts its
// sums from the library's own weights, so that the fixtures cannot quietly
// shrink below what they are for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edge_fixtures.h"
#include "hwy/highway.h"
#include "hwy/tests/hwy_gtest.h"
#include "smoothing/classic_smoothing.h"
#include "smoothing/window.h"
#include "test_support.h"

namespace {

using test::Bytes;

constexpr std::int64_t k2To31 = std::int64_t{1} << 31;
// The parameter that stands for DROVEL_FORCE_SCALAR's plain loops.
constexpr std::int64_t kPlainLoops = 0;

std::vector<std::int64_t> targets_and_plain_loops() {
  std::vector<std::int64_t> params = hwy::SupportedAndGeneratedTargets();
  params.push_back(kPlainLoops);
  return params;
}

std::string param_name(const testing::TestParamInfo<std::int64_t>& info) {
  return info.param == kPlainLoops ? "PlainLoops" : hwy::TargetName(info.param);
}

class FullWeight : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override {
    if (GetParam() == kPlainLoops) {
      const char* before = std::getenv("DROVEL_FORCE_SCALAR");
      had_value_ = before != nullptr;
      if (had_value_) saved_ = before;
      setenv("DROVEL_FORCE_SCALAR", "1", 1);
    } else {
      hwy::SetSupportedTargetsForTest(GetParam());
    }
  }
  void TearDown() override {
    if (GetParam() == kPlainLoops) {
      if (had_value_) {
        setenv("DROVEL_FORCE_SCALAR", saved_.c_str(), 1);
      } else {
        unsetenv("DROVEL_FORCE_SCALAR");
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }

 private:
  std::string saved_;
  bool had_value_ = false;
};
INSTANTIATE_TEST_SUITE_P(TargetsAndPlainLoops, FullWeight,
                         testing::ValuesIn(targets_and_plain_loops()), param_name);

// Terms between two flushes of the pair kernel's partial sums.
constexpr int kTermsPerFlush = 800;

// The spatial weights of the Gaussian window the smoothing builds for these
// thresholds (dt_z 0: the planar one), in all and per layer across y and
// across z (index: offset + half-extent), and the heaviest run of
// kTermsPerFlush consecutive weights in a row.
struct WindowWeights {
  std::int64_t total = 0;
  std::vector<std::int64_t> across_y, across_z;
  std::int64_t heaviest_run = 0;
};

WindowWeights window_weights(float dt_x, float dt_y, float dt_z) {
  int rx = 0, ry = 0, rz = 0;
  const bool planar = dt_z == 0.0f;
  WindowWeights w;
  if (!drovel::gaussian_half_extent(dt_x, &rx) || !drovel::gaussian_half_extent(dt_y, &ry) ||
      (!planar && !drovel::gaussian_half_extent(dt_z, &rz))) {
    return w;
  }
  // Strides wider than the window, so that each row's offset names its
  // layers.
  const std::ptrdiff_t row = 2 * (2 * rx + 1), slice = row * 2 * (2 * ry + 1);
  drovel::WindowStorage storage;
  drovel::Shortage shortage;
  if (!drovel::build_gaussian_window(&storage, rx, ry, rz, dt_x, dt_y, planar ? 1.0f : dt_z, row,
                                     slice, 0, &shortage)) {
    return w;
  }
  w.across_y.assign(2 * ry + 1, 0);
  w.across_z.assign(2 * rz + 1, 0);
  for (int r = 0; r < storage.window.row_count; ++r) {
    const drovel::WindowRow& wr = storage.window.rows[r];
    std::int64_t sum = 0, run = 0;
    for (int k = 0; k < wr.length; ++k) {
      sum += wr.weights[k];
      run += wr.weights[k] - (k >= kTermsPerFlush ? wr.weights[k - kTermsPerFlush] : 0);
      w.heaviest_run = std::max(w.heaviest_run, run);
    }
    const std::ptrdiff_t from_corner = wr.offset + rx + ry * row + rz * slice;
    w.across_z[from_corner / slice] += sum;
    w.across_y[from_corner % slice / row] += sum;
    w.total += sum;
  }
  return w;
}

// A white image: every neighbour at difference 0, full weight, and a
// weighted mean of 255s is 255. The bt 255 table takes the pair kernel,
// whose weight and brightness sums are apart; a lane that wraps, or a
// partial lost on widening, leaves a pixel that is not 255.
TEST_P(FullWeight, SliceSmoothingOfWhiteStaysWhite) {
  struct Case {
    float dt_x, dt_y;
    // The largest window: 1003 x 1003 terms, whose weight sum alone passes
    // 2^31 too. It costs the most, so it runs without exclude_centre only,
    // which changes nothing but what is done with the finished sums; the
    // other windows carry that.
    bool largest;
  };
  const Case cases[] = {{250.0f, 250.0f, true}, {250.0f, 25.0f, false}, {25.0f, 250.0f, false}};
  const int x = 5, y = 1;
  test::Lut lut(255, 2);
  ASSERT_EQ(lut[0], 100);
  for (const Case& c : cases) {
    const std::int64_t weight = window_weights(c.dt_x, c.dt_y, 0.0f).total;
    ASSERT_GT(255 * 100 * weight, 32 * k2To31) << c.dt_x << "," << c.dt_y;
    if (c.largest) {
      ASSERT_GT(100 * weight, k2To31 / 2 * 3) << c.dt_x << "," << c.dt_y;
    }
    for (bool exclude : {false, true}) {
      if (exclude && c.largest) continue;
      Bytes image(static_cast<size_t>(x) * y, 255);
      drovel_smoothing(0, image.data(), c.dt_x, c.dt_y, x, y, 1, lut.get(), exclude);
      EXPECT_EQ(image, Bytes(image.size(), 255))
          << "dt " << c.dt_x << "," << c.dt_y << " exclude " << exclude;
    }
  }
}

// One row of 8003 terms (dt_y 0.3 leaves the rows beside it weightless),
// weighing 97 to 100 over its middle 900: a flush of the pair kernel's
// partial sums there comes within 7 % of 2^31, wherever the flushes fall,
// so that flushing 430 pairs at a time instead of 400 wraps. Larger windows
// cost more than the smoothing: the enlarged copy is already 64 MB.
TEST_P(FullWeight, LongRowOfWhiteStaysWhite) {
  const float dt_x = 2000.0f, dt_y = 0.3f;
  const WindowWeights w = window_weights(dt_x, dt_y, 0.0f);
  ASSERT_GT(255 * 100 * w.total, 4 * k2To31);
  ASSERT_GT(255 * 100 * w.heaviest_run, k2To31 / 10 * 9);
  ASSERT_EQ(w.across_y[w.across_y.size() / 2], w.total);  // one row
  const int x = 5, y = 1;
  test::Lut lut(255, 2);
  for (bool exclude : {false, true}) {
    Bytes image(static_cast<size_t>(x) * y, 255);
    drovel_smoothing(0, image.data(), dt_x, dt_y, x, y, 1, lut.get(), exclude);
    EXPECT_EQ(image, Bytes(image.size(), 255)) << "exclude " << exclude;
  }
}

TEST_P(FullWeight, VolumeSmoothingOfWhiteStaysWhite) {
  struct Case {
    float dt_x, dt_y, dt_z;
  };
  const Case cases[] = {{6.0f, 6.0f, 6.0f}, {8.0f, 8.0f, 4.0f}, {4.0f, 8.0f, 8.0f}};
  const int x = 3, y = 2, z = 2;
  test::Lut lut(255, 2);
  for (const Case& c : cases) {
    ASSERT_GT(255 * 100 * window_weights(c.dt_x, c.dt_y, c.dt_z).total, 3 * k2To31)
        << c.dt_x << "," << c.dt_y << "," << c.dt_z;
    for (bool exclude : {false, true}) {
      Bytes volume(static_cast<size_t>(x) * y * z, 255);
      drovel_smoothing3d(nullptr, nullptr, 0, volume.data(), c.dt_x, c.dt_y, c.dt_z, x, y, z,
                         lut.get(), exclude);
      EXPECT_EQ(volume, Bytes(volume.size(), 255))
          << "dt " << c.dt_x << "," << c.dt_y << "," << c.dt_z << " exclude " << exclude;
    }
  }
}

// A white image cannot see the mirror kernel's sums: it forms the mean as
// c + S_d / S_w, and S_d is 0 there whatever S_w comes to. Here neighbours
// lie 126 from the centre at full weight: a table of 100 up to |d| = 126
// and 0 beyond (the mirror kernel's), and an image one pixel thick across
// the other axes, 126 but for a 0 in the middle of its length, which the
// mirrored border spreads into one layer of 0s across each window (its
// mirror images lie beyond the window). The table weighs everything fully,
// so a pixel whose window holds the 0 layer k layers away, of weight L_k,
// in a window of weight G, is 126 (G - L_k) / G truncated; with the centre
// left out, (G - L_k - 100) / (G - 100) for a 126 centre and (G - L_0) /
// (G - 100) for the 0 itself, times 126.
class StripeCase {
 public:
  StripeCase(float dt_x, float dt_y, float dt_z) : weights_(window_weights(dt_x, dt_y, dt_z)) {
    layers_ = dt_z == 0.0f ? weights_.across_y : weights_.across_z;
  }
  std::int64_t total() const { return weights_.total; }
  int length() const { return static_cast<int>(layers_.size()); }
  // |S_d| of the 0 pixel, the largest of the image; 0 without a window.
  std::int64_t zero_pixel_differences() const {
    return layers_.empty() ? 0 : 126 * 100 * (total() - layers_[middle()]);
  }
  Bytes image() const {
    Bytes b(layers_.size(), 126);
    b[middle()] = 0;
    return b;
  }
  Bytes expected(bool exclude) const {
    const std::int64_t g = weights_.total;
    Bytes out(layers_.size());
    for (int j = 0; j < length(); ++j) {
      const std::int64_t l = layers_[middle() - j + middle()];
      const std::int64_t centre_out = exclude && j != middle() ? 100 : 0;
      out[j] = static_cast<std::uint8_t>(126 * (g - l - centre_out) / (exclude ? g - 100 : g));
    }
    return out;
  }

 private:
  int middle() const { return length() / 2; }
  WindowWeights weights_;
  std::vector<std::int64_t> layers_;
};

test::CustomTable flat_to_126() {
  test::CustomTable table(0);
  for (int d = -126; d <= 126; ++d) table.set(d, 100);
  return table;
}

TEST_P(FullWeight, MirrorKernelAtFullDifferences) {
  struct Case {
    float dt_x, dt_y, dt_z;  // dt_z 0: one column smoothed as an image
    std::int64_t differences_above;
  };
  // The first two pass 32 bits far and flush their lanes into 64 bits. The
  // third is about the largest planar window whose sums stay in 32-bit lanes,
  // which the kernel finishes in the vectors: its zero pixel's S_d comes
  // within 6 % of 2^31. The fourth, a step larger, passes 2^31 just so:
  // kept in 32-bit lanes, it would wrap.
  const Case cases[] = {{250.0f, 6.0f, 0.0f, 3 * k2To31},
                        {12.0f, 12.0f, 4.0f, 3 * k2To31},
                        {17.0f, 17.0f, 0.0f, k2To31 / 100 * 94},
                        {17.5f, 17.5f, 0.0f, k2To31}};
  const test::CustomTable table = flat_to_126();
  for (const Case& c : cases) {
    const StripeCase stripe(c.dt_x, c.dt_y, c.dt_z);
    ASSERT_GT(stripe.zero_pixel_differences(), c.differences_above)
        << c.dt_x << "," << c.dt_y << "," << c.dt_z;
    for (bool exclude : {false, true}) {
      Bytes image = stripe.image();
      if (c.dt_z == 0.0f) {
        drovel_smoothing(0, image.data(), c.dt_x, c.dt_y, 1, stripe.length(), 1, table.get(),
                         exclude);
      } else {
        drovel_smoothing3d(nullptr, nullptr, 0, image.data(), c.dt_x, c.dt_y, c.dt_z, 1, 1,
                           stripe.length(), table.get(), exclude);
      }
      EXPECT_EQ(image, stripe.expected(exclude))
          << "dt " << c.dt_x << "," << c.dt_y << "," << c.dt_z << " exclude " << exclude;
    }
  }
}

// The classic smoothing stops at dt 15 so that its plain loop may sum in 32
// bits; it takes that loop for tables whose centre entry is not 100 (the
// 99s here), the shared kernels otherwise.
TEST_P(FullWeight, ClassicSmoothingOfWhiteStaysWhiteAtItsLimit) {
  const float dt = drovel::kClassicMaxThreshold;
  const int r = drovel::classic_half_extent(false, dt), n = 2 * r + 1;
  std::vector<unsigned char> mask(static_cast<size_t>(n) * n);
  drovel::classic_gaussian_mask(dt, r, mask.data());
  std::int64_t weight = 0;
  for (unsigned char g : mask) weight += g;
  // Near the top of 32 bits and within them, over 2209 terms: more than
  // two flushes of the kernels' partial sums.
  ASSERT_GT(255 * 100 * weight, k2To31 / 4 * 3);
  ASSERT_LT(255 * 100 * weight, k2To31);
  const int x = n + 3, y = n;
  test::Lut square(255, 2);
  const test::CustomTable nines(99);
  for (const unsigned char* lut : {square.get(), nines.get()}) {
    Bytes image(static_cast<size_t>(x) * y, 255);
    drovel_smoothing(0, image.data(), dt, x, y, lut);
    EXPECT_EQ(image, Bytes(image.size(), 255)) << "centre entry " << int{lut[0]};
  }
}

// The 37-pixel mask at full weight has the area 3700, the 3x3 mask 900:
// the response is the threshold's excess over it, 0 when there is none.
TEST_P(FullWeight, EdgeResponseOfWhiteIsTheThresholdsExcess) {
  // Wider than two vectors of every target, so that whole blocks and the
  // row's last run are both taken.
  const int x = 150, y = 9;
  const Bytes image(static_cast<size_t>(x) * y, 255);
  test::Lut lut(255, 6);
  ASSERT_EQ(lut[0], 100);
  struct Case {
    bool small;
    int max_no, inner;
  };
  const Case cases[] = {{false, 5000, 1300}, {false, 3700, 0}, {true, 5000, 0}};
  for (const Case& c : cases) {
    const int margin = c.small ? 1 : 3;
    std::vector<int> want(image.size(), 0);
    for (int j = margin; j < y - margin; ++j)
      for (int i = margin; i < x - margin; ++i) want[static_cast<size_t>(j) * x + i] = c.inner;
    std::vector<int> got(image.size(), -1);
    if (c.small) {
      drovel_principle_small(image.data(), got.data(), lut.get(), c.max_no, x, y);
    } else {
      drovel_principle(image.data(), got.data(), lut.get(), c.max_no, x, y);
    }
    EXPECT_EQ(got, want) << "small " << c.small << " max_no " << c.max_no;
  }
}

}  // namespace
