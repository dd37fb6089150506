// The 16-bit operations: on samples within 0..255 exactly the 8-bit results
// (held on every instruction set the 8-bit kernels run on), and above 255
// the literal loop.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "drovel.h"
#include "hwy/highway.h"
#include "hwy/tests/hwy_gtest.h"  // HWY_TARGET_INSTANTIATE_TEST_SUITE_P
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;
using Words = std::vector<std::uint16_t>;

Words widen(const Bytes& b) { return Words(b.begin(), b.end()); }

unsigned short* words(Words& w) { return reinterpret_cast<unsigned short*>(w.data()); }

class Lut16 {
 public:
  Lut16(int bt, int form) { setup_brightness_lut_u16(&lut_, bt, form); }
  ~Lut16() { free_brightness_lut_u16(lut_); }
  Lut16(const Lut16&) = delete;
  Lut16& operator=(const Lut16&) = delete;
  const unsigned char* get() const { return lut_; }

 private:
  unsigned char* lut_ = nullptr;
};

class U16Targets : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(U16Targets);

const int kBrightness[] = {1, 7, 20, 47, 100, 255};
const float kThresholds[] = {0.3f, 0.57f, 1.0f, 1.3f, 2.6f, 3.3333333f};
const int kThreadCounts[] = {1, 3, 0};

TEST(U16Table, EntriesFollowTheFormulasAndAgreeWithBytesUpTo256) {
  for (int form : {2, 6})
    for (int bt : {0, 1, 20, 255, 1000, 40000, 65535}) {
      Lut16 lut(bt, form);
      ASSERT_NE(lut.get(), nullptr);
      const std::vector<std::uint8_t> want = oracle::brightness_table_u16(bt, form);
      for (int d = -65535; d <= 65535; ++d)
        ASSERT_EQ(lut.get()[d], want[d + 65535]) << "bt " << bt << " form " << form << " d " << d;
      test::Lut bytes(bt, form);
      for (int d = -256; d <= 256; ++d) ASSERT_EQ(lut.get()[d], bytes.get()[d]) << bt << " " << d;
    }
}

// Stacks and volumes of bytes through the 16-bit routines, plain and
// threaded, give the 8-bit routines' bytes, widened.
TEST_P(U16Targets, BytesSmoothAsEightBit) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    const bool flat = rng() % 4 == 0, exclude = rng() % 2 == 0;
    const float dt = kThresholds[rng() % 6], dt_z = rng() % 2 ? dt : kThresholds[rng() % 6];
    const int bt = kBrightness[rng() % 6];
    const int x = 3 + static_cast<int>(rng() % 70), y = 3 + static_cast<int>(rng() % 20),
              z = 1 + static_cast<int>(rng() % 6);
    const Bytes image = round % 2 ? test::random_image(static_cast<size_t>(x) * y * z, round)
                                  : test::blocky_image(x, y, z, round, 12);
    test::Lut lut8(bt, 2);
    Lut16 lut16(bt, 2);
    Bytes slices = image, volume = image;
    drovel_smoothing2d_threaded(nullptr, nullptr, flat, slices.data(), dt, dt_z, x, y, z,
                                lut8.get(), exclude, 1);
    drovel_smoothing3d(nullptr, nullptr, flat, volume.data(), dt, dt, dt_z, x, y, z, lut8.get(),
                       exclude);
    Words one = widen(image);
    drovel_smoothing_u16(flat, words(one), dt, dt_z, x, y, lut16.get(), exclude);
    ASSERT_EQ(Words(one.begin(), one.begin() + x * y),
              Words(slices.begin(), slices.begin() + x * y))
        << "round " << round;
    for (int threads : kThreadCounts) {
      Words got = widen(image);
      drovel_smoothing2d_threaded_u16(nullptr, nullptr, flat, words(got), dt, dt_z, x, y, z,
                                      lut16.get(), exclude, threads);
      ASSERT_EQ(got, widen(slices)) << "round " << round << " threads " << threads;
      got = widen(image);
      drovel_smoothing3d_threaded_u16(nullptr, nullptr, flat, words(got), dt, dt, dt_z, x, y, z,
                                      lut16.get(), exclude, threads);
      ASSERT_EQ(got, widen(volume)) << "round " << round << " threads " << threads;
    }
    Words got = widen(image);
    drovel_smoothing3d_u16(nullptr, nullptr, flat, words(got), dt, dt, dt_z, x, y, z, lut16.get(),
                           exclude);
    ASSERT_EQ(got, widen(volume)) << "round " << round;
  }
}

// The classic smoothing too, up to its largest threshold.
TEST_P(U16Targets, BytesSmoothAsTheClassicEightBit) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  const Bytes small(camera.begin(), camera.begin() + 64 * 48);
  for (bool flat : {false, true})
    for (float dt : {0.5f, 1.0f, 2.0f, 4.7f, 15.0f})
      for (int bt : {0, 5, 20, 255}) {
        test::Lut lut8(bt, 2);
        Lut16 lut16(bt, 2);
        Bytes want = small;
        drovel_smoothing(flat, want.data(), dt, 64, 48, lut8.get());
        Words got = widen(small);
        drovel_smoothing_classic_u16(flat, words(got), dt, 64, 48, lut16.get());
        ASSERT_EQ(got, widen(want)) << "flat " << flat << " dt " << dt << " bt " << bt;
      }
}

// Values 1..254 keep the drawn black and white apart from the image's own:
// the 16-bit edges are then the 8-bit ones with 255 drawn as 65535, so
// exactly the same pixels are marked.
TEST_P(U16Targets, BytesGiveTheSameEdges) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  Bytes image(camera.size());
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(1 + camera[i] * 253 / 255);
  for (bool small : {false, true})
    for (bool thin : {false, true})
      for (int mode : {0, 1})
        for (int threads : {1, 0}) {
          Bytes want = image;
          drovel_edges_threaded(small, want.data(), 0, thin, 2775, 20, x, y, mode, threads);
          Words got = widen(image);
          drovel_edges_threaded_u16(small, words(got), 0, thin, 2775, 20, x, y, mode, threads);
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i] == 255 ? 65535 : want[i])
                << "pixel " << i << " small " << small << " thin " << thin << " mode " << mode;
        }
}

// The strength is the response rescaled to the type's range.
TEST_P(U16Targets, BytesGiveTheSameStrengthOnSixteenBits) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  test::Lut lut(20, 6);
  for (bool small : {false, true}) {
    std::vector<int> response(camera.size());
    if (small) {
      drovel_principle_small(camera.data(), response.data(), lut.get(), 2775, x, y);
    } else {
      drovel_principle(camera.data(), response.data(), lut.get(), 2775, x, y);
    }
    long long lo = response[0], hi = response[0];
    for (int r : response) lo = std::min<long long>(lo, r), hi = std::max<long long>(hi, r);
    ASSERT_LT(lo, hi);
    Words got = widen(camera);
    drovel_edges_threaded_u16(small, words(got), 1, 0, 2775, 20, x, y, 0, 0);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], (response[i] - lo) * 65535 / (hi - lo)) << "pixel " << i;
  }
}

// The edge strength of full-range samples against a literal response: the
// shortfall of 100 plus the members' entries below the threshold, rescaled
// to 0..65535; a frame of the mask's reach stays 0.
TEST_P(U16Targets, FullRangeStrengthMatchesTheLiteralResponse) {
  const int disc[36][2] = {
      {-3, -1}, {-3, 0},  {-3, 1}, {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-2, 2}, {-1, -3},
      {-1, -2}, {-1, -1}, {-1, 0}, {-1, 1},  {-1, 2},  {-1, 3}, {0, -3}, {0, -2}, {0, -1},
      {0, 1},   {0, 2},   {0, 3},  {1, -3},  {1, -2},  {1, -1}, {1, 0},  {1, 1},  {1, 2},
      {1, 3},   {2, -2},  {2, -1}, {2, 0},   {2, 1},   {2, 2},  {3, -1}, {3, 0},  {3, 1}};
  std::mt19937 rng(11);
  const int x = 83, y = 41;
  // Up to about 197 the vector kernel serves the sixth-power table.
  for (int bt : {20, 150, 197, 198, 1000})
    for (bool small : {false, true}) {
      Words image(static_cast<size_t>(x) * y);
      const int levels[] = {100, 2000, 30000, 65000};
      for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint16_t>(levels[(i % x) / 21] + rng() % (2 * bt));
      const std::vector<std::uint8_t> table = oracle::brightness_table_u16(bt, 6);
      const std::uint8_t* lut = table.data() + 65535;
      const int margin = small ? 1 : 3, threshold = small ? 730 : 2775;
      std::vector<long long> response(image.size(), 0);
      for (int yy = margin; yy < y - margin; ++yy)
        for (int xx = margin; xx < x - margin; ++xx) {
          const int c = image[yy * x + xx];
          int n = 100;
          for (int m = 0; m < (small ? 8 : 36); ++m) {
            const int dy = small ? (m < 3 ? -1 : m < 5 ? 0 : 1) : disc[m][0];
            const int dx = small ? std::vector<int>{-1, 0, 1, -1, 1, -1, 0, 1}[m] : disc[m][1];
            n += lut[c - image[(yy + dy) * x + xx + dx]];
          }
          response[yy * x + xx] = n <= threshold ? threshold - n : 0;
        }
      const long long lo = *std::min_element(response.begin(), response.end());
      const long long hi = *std::max_element(response.begin(), response.end());
      ASSERT_LT(lo, hi) << bt;
      Words got = image;
      drovel_edges_threaded_u16(small, words(got), 1, 0, 2775, bt, x, y, 0, 1);
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], (response[i] - lo) * 65535 / (hi - lo))
            << "bt " << bt << " small " << small << " pixel " << i;
    }
}

// Heavy weights over a window of a million terms (dt 250), so that the
// 32-bit lane sums are flushed many times over: samples within 60 levels
// with bt 100 (the chunked lookup), and within 3000 levels with bt 2000
// (the gathered one, whose flush interval follows the table's reach). The
// vector kernels against the plain loop (DROVEL_FORCE_SCALAR), which the
// literal loop holds elsewhere; the image is smaller than the border, as
// both take alike.
TEST_P(U16Targets, LargeWindowsMatchThePlainLoop) {
  std::mt19937 rng(5);
  for (int bt : {100, 2000})
    for (bool exclude : {false, true}) {
      Words image(5 * 4);
      for (auto& v : image) v = static_cast<std::uint16_t>(40000 + rng() % (bt == 100 ? 60 : 3000));
      Lut16 lut(bt, 2);
      Words got = image, want = image;
      drovel_smoothing_u16(0, words(got), 250, 250, 5, 4, lut.get(), exclude);
      setenv("DROVEL_FORCE_SCALAR", "1", 1);
      drovel_smoothing_u16(0, words(want), 250, 250, 5, 4, lut.get(), exclude);
      unsetenv("DROVEL_FORCE_SCALAR");
      EXPECT_EQ(got, want) << "bt " << bt << " exclude " << exclude;
      EXPECT_NE(got, image);
    }
}

// Windows on either side of the largest whose sums the 16-bit kernel
// finishes in 32-bit lanes, 100 x 127 x (sum of g) below 2^31 with a table
// of 100 up to a difference of 126: dt 17 within, dt 18 past it. A pixel
// 126 below a plateau, whose neighbours all weigh in full, has |S_d| near
// 126 x 100 x (sum of g): within 3% of 2^31 at dt 17 and 9% above it at
// dt 18, where 32-bit lanes would wrap. Against the plain loop.
TEST_P(U16Targets, WindowsAtTheLaneLimitMatchThePlainLoop) {
  std::vector<std::uint8_t> table(131071, 0);
  for (int d = 0; d <= 126; ++d) table[65535 + d] = table[65535 - d] = 100;
  const int side = 20;
  Words image(side * side, 40126);
  image[7 * side + 9] = 40000;
  for (float dt : {17.0f, 18.0f})
    for (bool exclude : {false, true}) {
      Words got = image, want = image;
      drovel_smoothing_u16(0, words(got), dt, dt, side, side, table.data() + 65535, exclude);
      setenv("DROVEL_FORCE_SCALAR", "1", 1);
      drovel_smoothing_u16(0, words(want), dt, dt, side, side, table.data() + 65535, exclude);
      unsetenv("DROVEL_FORCE_SCALAR");
      EXPECT_EQ(got, want) << "dt " << dt << " exclude " << exclude;
      EXPECT_GT(want[7 * side + 9], 40100) << "dt " << dt << " exclude " << exclude;
    }
}

// Tables made by hand (any table the caller hands over is taken) at the
// limits between the kernels, on pixels `step` levels below a plateau, so
// that every neighbour of theirs differs by exactly `step`:
// - L(d) d up to 16383, the most the 16-bit products of two mirrored terms
//   hold, and just past it (there the plain loop must serve);
// - first zero at 127 and 128 with steps 127 and 128: a difference of 128
//   saturated to a signed byte would read the entry of 127;
// - reach 32767 and 32768 with steps up to 32768: a 16-bit difference
//   saturates at -32768 .. 32767.
TEST_P(U16Targets, HandMadeTablesAtTheKernelsLimitsMatchTheLiteralLoop) {
  struct Case {
    int reach;               // entries 0 from here on
    int k;                   // entry min(100, k / d) below it; 0: max(1, 100 - d)
    std::vector<int> steps;  // below a plateau of 32768
  };
  const Case cases[] = {{255, 16383, {165}},
                        {255, 16500, {165}},
                        {127, 0, {126, 127, 128}},
                        {128, 0, {127, 128, 129}},
                        {32767, 0, {32766, 32767, 32768}},
                        {32768, 0, {32767, 32768}}};
  const int x = 40, y = 11;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> table(131071, 0);
    for (int d = 0; d < c.reach; ++d)
      table[65535 + d] = table[65535 - d] =
          static_cast<std::uint8_t>(c.k == 0 ? std::max(1, 100 - d)
                                    : d == 0 ? 100
                                             : std::min(100, c.k / d));
    Words image(x * y, 32768);
    for (int i = 0; i < x * y; i += 7)
      image[i] = static_cast<std::uint16_t>(32768 - c.steps[i % c.steps.size()]);
    for (bool flat : {false, true})
      for (bool exclude : {false, true}) {
        Words got = image;
        drovel_smoothing_u16(flat, words(got), 1.3f, 1.3f, x, y, table.data() + 65535, exclude);
        ASSERT_EQ(got, oracle::smooth_slice(image, x, y, flat, 1.3f, 1.3f, table, exclude))
            << "reach " << c.reach << " k " << c.k << " flat " << flat << " exclude " << exclude;
      }
  }
}

// Full-range samples against the literal loop: noise over the whole range,
// and a real 16-bit MRI volume (0..1162).
TEST_P(U16Targets, FullRangeMatchesTheLiteralLoop) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    const bool flat = round % 5 == 0, exclude = round % 2 == 1;
    const float dt = kThresholds[rng() % 6], dt_z = kThresholds[rng() % 6];
    // Up to about 118 the vector kernel serves (the table is 0 from 255 on).
    const int bt = std::vector<int>{20, 60, 118, 119, 900, 5000, 65535}[rng() % 7];
    // At least the border along every axis, as the literal loop needs.
    const int b = flat ? 1 : static_cast<int>(2 * std::max(dt, dt_z)) + 1;
    const int x = b + static_cast<int>(rng() % 70), y = b + static_cast<int>(rng() % 12),
              z = b + static_cast<int>(rng() % 4);
    Words image(static_cast<size_t>(x) * y * z);
    // Plateaus across the range with noise of about the threshold, so that
    // neighbours weigh something and differences pass 255 and 32767.
    const int levels[] = {0, 300, 9000, 40000, 65535};
    const int noise = std::min(bt, 400);
    for (size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint16_t>(std::min<int>(
          65535, levels[(i / 7 + i / (7 * x)) % 5] + static_cast<int>(rng() % noise)));
    Lut16 lut(bt, 2);
    const std::vector<std::uint8_t> table = oracle::brightness_table_u16(bt, 2);
    Words got = image;
    drovel_smoothing_u16(flat, words(got), dt, dt_z, x, y, lut.get(), exclude);
    const Words first(image.begin(), image.begin() + x * y);
    ASSERT_EQ(Words(got.begin(), got.begin() + x * y),
              oracle::smooth_slice(first, x, y, flat, dt, dt_z, table, exclude))
        << "round " << round << " flat " << flat << " dt " << dt << "," << dt_z << " bt " << bt
        << " " << x << "x" << y << "x" << z << " exclude " << exclude;
    got = image;
    drovel_smoothing3d_threaded_u16(nullptr, nullptr, flat, words(got), dt, dt, dt_z, x, y, z,
                                    lut.get(), exclude, 3);
    ASSERT_EQ(got, oracle::smooth_volume(image, x, y, z, flat, dt, dt, dt_z, table, exclude))
        << "round " << round;
  }
  const Bytes raw = test::read_file(test::sample_path("epi_128x96x24.u16"));
  if (raw.size() != 128u * 96 * 24 * 2) GTEST_SKIP() << "samples/epi_128x96x24.u16 not there yet";
  Words epi(raw.size() / 2);
  for (size_t i = 0; i < epi.size(); ++i)
    epi[i] = static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  Lut16 lut(60, 2);
  Words got = epi;
  drovel_smoothing3d_threaded_u16(nullptr, nullptr, 0, words(got), 1, 1, 1, 128, 96, 24, lut.get(),
                                  1, 0);
  EXPECT_EQ(got, oracle::smooth_volume(epi, 128, 96, 24, false, 1, 1, 1,
                                       oracle::brightness_table_u16(60, 2), true));
}

}  // namespace
