// The edge response of both masks, the localisation built on it and the
// whole operation (whose response kernel also flags the responding pixels
// for the passes after it), on every instruction set the kernel is
// compiled for, against the literal oracle: widths across whole and
// partial vector blocks, spans and words of bits, both table forms,
// thresholds on either side of the areas; 16-bit samples across their
// whole range; the moments kernel against the sums written out; and the
// drawing of bands of rows from the bits of the edge pixels, a word of
// pixels at a time.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/chunked_table.h"
#include "edges/edge_output.h"
#include "edges/edge_rows.h"
#include "edges/marking_kernel.h"
#include "edges/moments_kernel.h"
#include "edges/peak_kernel.h"
#include "edges/pixel_bits.h"
#include "edges/rescale_kernel.h"
#include "edges_oracle.h"
#include "hwy/highway.h"
#include "hwy/tests/hwy_gtest.h"  // HWY_TARGET_INSTANTIATE_TEST_SUITE_P
#include "smoothing_oracle.h"
#include "test_support.h"

namespace {

using test::Bytes;

class EdgeTargets : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(EdgeTargets);

TEST_P(EdgeTargets, ResponsesMatchTheOracle) {
  std::mt19937 rng(17);
  const int brightness[] = {1, 5, 12, 20, 33, 60, 140, 255};
  const int thresholds[] = {100, 1850, 2775, 3700, 5000};
  for (int round = 0; round < 160; ++round) {
    const bool small = round % 3 == 0;
    const int bt = brightness[rng() % 8], form = rng() % 4 ? 6 : 2;
    const int max_no = thresholds[rng() % 5];
    const int x = static_cast<int>(round % 10 == 9 ? 270 + rng() % 60 : 1 + rng() % 70);
    const int y = static_cast<int>(1 + rng() % 14);
    const Bytes image = round % 2 ? test::random_image(static_cast<size_t>(x) * y, round)
                                  : test::blocky_image(x, y, 1, round, 6);
    test::Lut lut(bt, form);
    const auto table = oracle::brightness_table(bt, form);
    std::vector<int> got(static_cast<size_t>(x) * y, -1);
    if (small)
      drovel_principle_small(image.data(), got.data(), lut.get(), max_no, x, y);
    else
      drovel_principle(image.data(), got.data(), lut.get(), max_no, x, y);
    ASSERT_EQ(got, oracle::edge_response(image, x, y, table, max_no, small))
        << "round " << round << ": " << x << "x" << y << " small " << small << " bt " << bt
        << " form " << form << " max_no " << max_no;
  }
}

// The response pass's bits are exactly the pixels with a positive
// response, and its responses (of bytes and of 16-bit samples) the
// oracle's, also where whole vectors of quiet pixels are passed over before
// their last members or without a lookup: flat images with a few pixels a
// little brighter or darker (around the difference up to which a quiet
// vector needs no lookup) or anything, and random ones.
TEST_P(EdgeTargets, RespondingBitsAreThePositiveResponses) {
  std::mt19937 rng(23);
  for (int round = 0; round < 200; ++round) {
    const int x = 9 + static_cast<int>(rng() % 300), y = 9 + static_cast<int>(rng() % 12);
    const int max_no = round % 3 == 0 ? 3700 : 2775;
    Bytes image = round % 4 == 0 ? test::random_image(static_cast<size_t>(x) * y, round)
                                 : Bytes(static_cast<size_t>(x) * y, 90);
    for (int k = 0; round % 4 != 0 && k < 4; ++k)
      image[rng() % image.size()] =
          static_cast<unsigned char>(k % 2 ? rng() % 256 : 70 + rng() % 41);
    // A bar along a row, a little brighter or darker than the rest: its
    // pixels differ from the members of other rows only, all the same way.
    if (round % 4 != 0) {
      const int row = static_cast<int>(rng() % y), from = static_cast<int>(rng() % x);
      const int value = 90 + (rng() % 2 ? 1 : -1) * (14 + static_cast<int>(rng() % 6));
      for (int c = from; c < std::min(x, from + 8 + static_cast<int>(rng() % 60)); ++c)
        image[static_cast<size_t>(row) * x + c] = static_cast<unsigned char>(value);
    }
    test::Lut lut(20, 6);
    drovel::ChunkedTable chunks;
    ASSERT_TRUE(drovel::prepare_response_table<unsigned char>(lut.get(), &chunks));
    const std::ptrdiff_t words = drovel::words_per_row(x);
    std::vector<std::uint64_t> bits(static_cast<size_t>(words) * y, ~0ull);
    const drovel::PixelBits responding{bits.data(), words};
    std::vector<int> got(static_cast<size_t>(x) * y, -1);
    drovel::response_rows(false, image.data(), got.data(), lut.get(), &chunks, max_no, x, y, 0, y,
                          &responding);
    ASSERT_EQ(got,
              oracle::edge_response(image, x, y, oracle::brightness_table(20, 6), max_no, false))
        << "round " << round;
    for (int r = 0; r < y; ++r)
      for (int c = 0; c < x; ++c)
        ASSERT_EQ((responding.row(r)[c >> 6] >> (c & 63) & 1) != 0, got[r * x + c] > 0)
            << "round " << round << " at " << c << ", " << r;
    // The same image as 16-bit samples, whose kernel stops the same ways.
    unsigned char* lut16 = nullptr;
    setup_brightness_lut_u16(&lut16, 20, 6);
    ASSERT_NE(lut16, nullptr);
    drovel::ChunkedTable chunks16;
    ASSERT_TRUE(drovel::prepare_response_table<std::uint16_t>(lut16, &chunks16));
    const std::vector<std::uint16_t> words16(image.begin(), image.end());
    std::vector<int> got16(got.size(), -1);
    drovel::response_rows(false, words16.data(), got16.data(), lut16, &chunks16, max_no, x, y, 0, y,
                          nullptr);
    free_brightness_lut_u16(lut16);
    ASSERT_EQ(got16, oracle::edge_response(words16, x, y, oracle::brightness_table_u16(20, 6),
                                           max_no, false))
        << "round " << round << ", 16-bit";
  }
}

TEST_P(EdgeTargets, LocalisationOnSamplesMatchesTheOracle) {
  int x = 0, y = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &x, &y);
  ASSERT_EQ(camera.size(), 512u * 512u);
  test::Lut lut(20, 6);
  const auto table = oracle::brightness_table(20, 6);
  for (bool small : {false, true}) {
    std::vector<int> response(camera.size());
    Bytes marks(camera.size(), 100);
    if (small)
      drovel_edges_small(camera.data(), response.data(), marks.data(), lut.get(), 2775, x, y);
    else
      drovel_edges(camera.data(), response.data(), marks.data(), lut.get(), 2775, x, y);
    const oracle::LocalisedEdges want = oracle::localise_edges(camera, x, y, table, 2775, small);
    EXPECT_EQ(response, want.response) << small;
    EXPECT_EQ(marks, want.marks) << small;
  }
}

// The candidates of localisation, step by step, against the non-maximum tests written
// out, on responses with many ties and negative values, for every count of
// a word of bits and both reaches, appended to lists of any length.
TEST_P(EdgeTargets, PeakCandidatesMatchTheLiteralTests) {
  std::mt19937 rng(31);
  const int width = 80, height = 9;
  constexpr int kSentinel = -12345;
  for (int round = 0; round < 40; ++round) {
    std::vector<int> response(static_cast<size_t>(width) * height);
    for (int& r : response) r = static_cast<int>(rng() % (round % 2 ? 4 : 3000)) - 1;
    for (bool two : {false, true})
      for (int count = 1; count <= 64; ++count) {
        const int first = 2 + static_cast<int>(rng() % (width - 4 - count + 1));
        const int* centre = response.data() + 4 * width + first;
        const int before = static_cast<int>(rng() % 40);
        std::vector<int> columns(before + 72, kSentinel), responses(columns.size(), kSentinel);
        std::vector<unsigned char> peaks(columns.size(), 0xEE);
        drovel::CandidateList list{columns.data(), peaks.data(), responses.data(), before};
        const int done = drovel::peak_candidates(centre, width, count, two, 1000 + first, &list);
        ASSERT_LE(done, count);
        const std::ptrdiff_t steps[] = {1, width + 1, width,
                                        1 - width};  // (0,1) (1,1) (1,0) (-1,1)
        int found = before;
        for (int k = 0; k < done; ++k) {
          const int* r = centre + k;
          unsigned want = 0;
          for (int s = 0; s < drovel::kSteps; ++s) {
            const std::ptrdiff_t d = steps[s];
            bool peak = r[0] > 0 && r[0] > r[d] && r[0] >= r[-d];
            if (two) peak = peak && r[0] > r[2 * d] && r[0] >= r[-2 * d];
            want |= static_cast<unsigned>(peak) << s;
          }
          if (want == 0) continue;
          const std::string where = "round " + std::to_string(round) + " count " +
                                    std::to_string(count) + " pixel " + std::to_string(k) +
                                    " two " + std::to_string(two);
          ASSERT_LT(found, list.count) << where;
          ASSERT_EQ(columns[found], 1000 + first + k) << where;
          ASSERT_EQ(peaks[found], want) << where;
          ASSERT_EQ(responses[found], r[0]) << where;
          ++found;
        }
        ASSERT_EQ(list.count, found) << "round " << round << " count " << count;
        for (int k = 0; k < before; ++k)
          ASSERT_TRUE(columns[k] == kSentinel && responses[k] == kSentinel && peaks[k] == 0xEE)
              << "an entry before the list's count was written";
        for (size_t k = found; k < columns.size(); ++k)
          ASSERT_TRUE(columns[k] == kSentinel && responses[k] == kSentinel && peaks[k] == 0xEE)
              << "an entry past the list's new count was written";
      }
  }
}

// The optimised operation: flags from the vector kernel, localisation,
// thinning and drawing on them, in bands of rows on several threads.
TEST_P(EdgeTargets, WholeOperationMatchesTheOracle) {
  std::mt19937 rng(23);
  const int thresholds[] = {-7, 100, 1850, 2775, 3700, 70000};
  for (int round = 0; round < 90; ++round) {
    const bool small = round % 3 == 0, principle = round % 5 == 4;
    const int bt = round % 2 ? 20 : 1 + static_cast<int>(rng() % 60);
    const int max_no = small ? 2775 : thresholds[rng() % 6];
    // Widths around the 256-pixel span and 64-pixel words of the kernel.
    const int x = static_cast<int>(round % 6 == 5 ? 250 + rng() % 80 : 1 + rng() % 140);
    const int y = static_cast<int>(1 + rng() % 40);
    const Bytes image = round % 4 == 1 ? test::random_image(static_cast<size_t>(x) * y, round)
                                       : test::blocky_image(x, y, 1, round, 12);
    const bool thin = round % 2 == 0;
    const int mode = round % 4 < 2 ? 0 : 1, threads = round % 3 == 1 ? 3 : 1;
    Bytes got = image;
    drovel_edges_threaded(small, got.data(), principle, thin, max_no, bt, x, y, mode, threads);
    ASSERT_EQ(got, oracle::detect_edges(image, x, y, bt, small, principle, thin, max_no, mode))
        << "round " << round << ": " << x << "x" << y << " small " << small << " bt " << bt
        << " max_no " << max_no << " principle " << principle << " thin " << thin;
  }
}

// The five moments of the pixel at (x, y) straight from their definition:
// every member (dy, dx) of the rows of 3, 5, 7, 7, 7, 5 and 3 but the
// centre, weighted lut[c - p].
std::vector<int> literal_moments(const Bytes& image, int width, int x, int y,
                                 const unsigned char* lut) {
  const int half_row[7] = {1, 2, 3, 3, 3, 2, 1};
  const int c = image[static_cast<size_t>(y) * width + x];
  std::vector<int> m(5, 0);
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -half_row[dy + 3]; dx <= half_row[dy + 3]; ++dx) {
      if (dy == 0 && dx == 0) continue;
      const int w = lut[c - image[static_cast<size_t>(y + dy) * width + x + dx]];
      m[0] += dx * w;
      m[1] += dy * w;
      m[2] += dx * dx * w;
      m[3] += dy * dy * w;
      m[4] += dx * dy * w;
    }
  return m;
}

// The kernel's moments at `columns` of row y, as the literal order.
std::vector<std::vector<int>> kernel_moments(const Bytes& image, int width, int y,
                                             const std::vector<int>& columns,
                                             const drovel::ChunkedTable& table, int* done) {
  std::vector<std::int16_t> sums(columns.size() * drovel::kMomentLanes, -1);
  *done = drovel::disc_moment_sums(
      image.data() + static_cast<size_t>(y) * width, width, columns.data(),
      static_cast<int>(columns.size()), table,
      reinterpret_cast<std::int16_t(*)[drovel::kMomentLanes]>(sums.data()));
  std::vector<std::vector<int>> out;
  for (int k = 0; k < *done; ++k) {
    const std::int16_t* s = sums.data() + k * drovel::kMomentLanes;
    out.push_back({s[drovel::kMomentX], s[drovel::kMomentY], s[drovel::kMomentXX],
                   s[drovel::kMomentYY], s[drovel::kMomentXY]});
  }
  return out;
}

// Tables of one to all sixteen chunks, both forms.
struct MomentTable {
  int bt, form;
};
const MomentTable kMomentTables[] = {{1, 6},   {20, 6},  {33, 6}, {60, 6},
                                     {140, 6}, {255, 6}, {20, 2}, {255, 2}};

// The vector moments of localisation's 8-bit path against the literal
// sums: on the camera sample, in runs of candidates of every length up to
// a row's chunk, and on crafted windows at the extremes, for tables of
// every chunk count.
TEST_P(EdgeTargets, DiscMomentsMatchTheLiteralSums) {
  const bool vector_target = GetParam() != HWY_SCALAR;
  int cx = 0, cy = 0;
  const Bytes camera = test::read_sample_pgm("camera_512x512.pgm", &cx, &cy);
  ASSERT_EQ(camera.size(), 512u * 512u);
  std::mt19937 rng(37);
  // Windows of 16 by 11 pixels, the centre at (6, 5): every pixel the
  // kernel reads is inside, some it must not weigh around them.
  const int wx = 16, wy = 11, ox = 6, oy = 5;
  struct Crafted {
    const char* what;
    int (*value)(int dy, int dx, bool member);
  };
  const Crafted crafted[] = {
      {"flat: every member at the largest entry", [](int, int, bool) { return 128; }},
      {"black centre among white",
       [](int dy, int dx, bool) { return dy == 0 && dx == 0 ? 0 : 255; }},
      {"white centre among black",
       [](int dy, int dx, bool) { return dy == 0 && dx == 0 ? 255 : 0; }},
      {"members unlike the centre, the pixels beside the mask like it",
       [](int, int, bool member) { return member ? 0 : 255; }},
      {"checkerboard of 0 and 255", [](int dy, int dx, bool) { return (dy + dx) & 1 ? 255 : 0; }},
      {"every difference from the centre",
       [](int dy, int dx, bool) {
         return dy == 0 && dx == 0 ? 128 : (37 * (11 * dy + dx) + 500) & 255;
       }},
      {"dark left, bright right", [](int, int dx, bool) { return dx == 0 ? 128 : (dx > 0) * 255; }},
      {"bright top, dark bottom",
       [](int dy, int, bool) { return dy == 0 ? 128 : (dy < 0) * 252 + 3; }},
  };
  const int half_row[7] = {1, 2, 3, 3, 3, 2, 1};
  auto is_member = [&](int dy, int dx) {
    return dy >= -3 && dy <= 3 && dx >= -half_row[dy + 3] && dx <= half_row[dy + 3] &&
           (dy != 0 || dx != 0);
  };
  for (const MomentTable& t : kMomentTables) {
    test::Lut lut(t.bt, t.form);
    drovel::ChunkedTable table;
    ASSERT_TRUE(drovel::prepare_chunks(lut.get(), &table)) << t.bt << " form " << t.form;
    auto check = [&](const Bytes& image, int width, int y, const std::vector<int>& columns,
                     const char* what) {
      int done = 0;
      const auto got = kernel_moments(image, width, y, columns, table, &done);
      ASSERT_EQ(done, vector_target ? static_cast<int>(columns.size()) : 0) << what;
      for (int k = 0; k < done; ++k)
        ASSERT_EQ(got[k], literal_moments(image, width, columns[k], y, lut.get()))
            << what << ": bt " << t.bt << " form " << t.form << " (x, y) (" << columns[k] << ", "
            << y << ")";
    };
    // The camera in runs of 1 to 256 candidates; every row for one table,
    // every fifth for the others.
    const int row_step = t.bt == 20 && t.form == 6 ? 1 : 5;
    for (int y = 4; y < cy - 4; y += row_step)
      for (int x = 4; x < cx - 4;) {
        const int run = std::min(1 + static_cast<int>(rng() % 256), cx - 4 - x);
        std::vector<int> columns(run);
        for (int k = 0; k < run; ++k) columns[k] = x + k;
        check(camera, cx, y, columns, "camera");
        x += run;
      }
    // Scattered candidates, as localisation finds them.
    std::vector<int> scattered;
    for (int x = 4; x < cx - 4; x += 1 + static_cast<int>(rng() % 9)) scattered.push_back(x);
    check(camera, cx, 200, scattered, "camera, scattered");
    for (const Crafted& w : crafted) {
      Bytes image(static_cast<size_t>(wx) * wy);
      for (int y = 0; y < wy; ++y)
        for (int x = 0; x < wx; ++x)
          image[static_cast<size_t>(y) * wx + x] =
              static_cast<std::uint8_t>(w.value(y - oy, x - ox, is_member(y - oy, x - ox)));
      check(image, wx, oy, {ox}, w.what);
    }
    // Random windows, near the centre's brightness and anywhere.
    for (int round = 0; round < 64; ++round) {
      const int c = static_cast<int>(rng() % 256), spread = round % 2 ? 256 : 2 * t.bt + 1;
      Bytes image(static_cast<size_t>(wx) * wy);
      for (auto& v : image)
        v = static_cast<std::uint8_t>(
            std::min(255, std::max(0, c + static_cast<int>(rng() % spread) - spread / 2)));
      check(image, wx, oy, {ox, ox + 1, ox + 2, ox + 3}, "random window");
    }
  }
}

// The mark a candidate calls for, as the method forms it from the area and
// the moments: bit s of `peaks` tells whether the response peaks along the
// step of slot s ((0, 1), (1, 1), (1, 0), (-1, 1)).
unsigned char literal_mark(int n, int mx, int my, int mxx, int myy, int mxy, unsigned peaks) {
  auto slot_of = [](int rows, int cols) {
    return cols == 0 ? 2 : rows == 0 ? 0 : rows == 1 ? 1 : 3;
  };
  if (n > 600) {
    const long long squares = static_cast<long long>(mx) * mx + static_cast<long long>(my) * my;
    const float length = static_cast<float>(std::sqrt(static_cast<double>(squares)));
    if (!(static_cast<long double>(0.9) * n >= length)) {
      const long double z = mx == 0 ? 1000000.0L : (1.0L / mx) * my;
      const long double a = std::fabs(z);
      const int slot = a < 0.5L ? 0 : a <= 2.0L ? slot_of(z >= 0 ? 1 : -1, 1) : 2;
      return (peaks >> slot & 1) ? 1 : 0;
    }
  }
  const long double z = myy == 0 ? 1000000.0L : (1.0L / myy) * mxx;
  const int slot = z < 0.5L ? 0 : z <= 2.0L ? (mxy <= 0 ? 1 : 3) : 2;
  return (peaks >> slot & 1) ? 2 : 0;
}

// The marking kernel against the literal decision: random moments of the
// sizes the 37-pixel mask gives, every tie of the ratios with 0.5 and 2,
// lengths at the bound and beside it, areas at and beyond the limits, and
// moments at the ends of 16 bits. It must leave to the plain decision
// exactly the candidates where the roundings could matter or the area is
// out of its range, and agree with the literal one everywhere else.
TEST_P(EdgeTargets, MarksFromMomentsMatchTheLiteralDecision) {
  struct Candidate {
    int n, mx, my, mxx, myy, mxy;
    unsigned peaks;
  };
  std::vector<Candidate> all;
  std::mt19937 rng(41);
  auto any = [&rng](int low, int high) {
    return low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
  };
  for (int k = 0; k < 4000; ++k)
    all.push_back({any(0, 3700), any(-5200, 5200), any(-5200, 5200), any(0, 10800), any(0, 10800),
                   any(-5400, 5400), static_cast<unsigned>(any(0, 15))});
  for (int k = 0; k < 400; ++k) {
    const int v = any(1, 2600), sign = any(0, 1) ? 1 : -1, peaks = any(0, 15);
    const int n = any(601, 3700);
    // Ties of the first moments' ratio, and a first moment of 0.
    all.push_back({n, 2 * v, sign * v, 0, 0, 0, static_cast<unsigned>(peaks)});
    all.push_back({n, sign * v, 2 * v, 0, 0, 0, static_cast<unsigned>(peaks)});
    all.push_back({n, 0, sign * v, 0, 0, 0, static_cast<unsigned>(peaks)});
    all.push_back({n, sign * v, 0, 0, 0, 0, static_cast<unsigned>(peaks)});
    // Ties of the second moments' ratio, and xx or yy of 0 or below.
    const int w = any(1, 5000), small_n = any(0, 600);
    all.push_back({small_n, 0, 0, 2 * w, w, sign * w, static_cast<unsigned>(peaks)});
    all.push_back({small_n, 0, 0, w, 2 * w, sign * w, static_cast<unsigned>(peaks)});
    all.push_back({small_n, 0, 0, w, 0, 0, static_cast<unsigned>(peaks)});
    all.push_back({small_n, 0, 0, 0, w, sign, static_cast<unsigned>(peaks)});
    all.push_back({small_n, 0, 0, -w, w, 0, static_cast<unsigned>(peaks)});
    all.push_back({small_n, 0, 0, w, -w, 0, static_cast<unsigned>(peaks)});
    // Lengths at 0.9 times the area (9 x 10 = 10 x 9), and a step either side.
    const int t = any(61, 409), d = any(-1, 1);
    all.push_back({10 * t, 9 * t + d, 0, w, 2 * w + 1, 0, static_cast<unsigned>(peaks)});
    all.push_back({10 * t, 0, 9 * t + d, w, 2 * w + 1, 0, static_cast<unsigned>(peaks)});
  }
  // Areas around the limits, moments at the ends of 16 bits, sums of
  // squares far beyond any area.
  for (int n : {-1, 0, 600, 601, 4096, 4097, 1 << 20})
    for (int m : {-32768, -1, 1, 32767})
      for (unsigned peaks : {0u, 5u, 10u, 15u})
        all.push_back({n, m, m / 3, 3 * 3276, 32767, m, peaks});
  for (int k = 0; k < 200; ++k)
    all.push_back({any(601, 4096), any(-32768, 32767), any(-32768, 32767), any(0, 32767),
                   any(0, 32767), any(-32768, 32767), static_cast<unsigned>(any(0, 15))});
  // Squared sides within twice 2^-20 of their sum, where the integers stop
  // deciding; and sums of squares whose hundredfold is 2^32 more than the
  // left side, which 32 bits would take for a tie.
  int near_ones = 0;
  for (int n = 2000; n <= 4096 && near_ones < 60; n += 7)
    for (int mx = 300; mx < 9 * n / 10 && near_ones < 60; mx += 97) {
      const long long lhs = 81LL * n * n, rest = lhs / 100 - static_cast<long long>(mx) * mx;
      const int my = static_cast<int>(std::llround(std::sqrt(static_cast<double>(rest))));
      const long long rhs =
          100 * (static_cast<long long>(mx) * mx + static_cast<long long>(my) * my);
      const long long gap = std::llabs(lhs - rhs);
      if (gap > 0 && gap <= 2 * ((lhs + rhs) >> 20)) {
        all.push_back({n, mx, -my, 5, 10, 1, static_cast<unsigned>(any(0, 15))});
        ++near_ones;
      }
    }
  ASSERT_EQ(near_ones, 60);
  int wrapping = 0;
  for (int n = 601; n <= 4096 && wrapping < 8; ++n) {
    const long long target = (1LL << 32) + 81LL * n * n;
    if (target % 100 != 0) continue;
    const long long squares = target / 100;
    for (long long mx = 5000; mx * mx <= squares; ++mx) {
      const long long rest = squares - mx * mx;
      const long long my = std::llround(std::sqrt(static_cast<double>(rest)));
      if (my * my == rest && my <= 32767) {
        all.push_back({n, static_cast<int>(mx), static_cast<int>(my), 7, 3, 0, 15});
        ++wrapping;
        break;
      }
    }
  }
  ASSERT_EQ(wrapping, 8);

  const int count = static_cast<int>(all.size());
  std::vector<std::int16_t> sums(static_cast<size_t>(count) * drovel::kMomentLanes, 0);
  std::vector<int> areas(count);
  std::vector<unsigned char> peaks(count), marks(count, 99);
  for (int k = 0; k < count; ++k) {
    const Candidate& c = all[k];
    std::int16_t* s = &sums[static_cast<size_t>(k) * drovel::kMomentLanes];
    s[drovel::kMomentX] = static_cast<std::int16_t>(c.mx);
    s[drovel::kMomentY] = static_cast<std::int16_t>(c.my);
    s[drovel::kMomentXX] = static_cast<std::int16_t>(c.mxx);
    s[drovel::kMomentYY] = static_cast<std::int16_t>(c.myy);
    s[drovel::kMomentXY] = static_cast<std::int16_t>(c.mxy);
    // The lanes after the moments hold anything.
    for (int lane = drovel::kMomentXY + 1; lane < drovel::kMomentLanes; ++lane)
      s[lane] = static_cast<std::int16_t>(rng());
    areas[k] = c.n;
    peaks[k] = static_cast<unsigned char>(c.peaks);
  }
  const int done = drovel::marks_from_moments(
      reinterpret_cast<const std::int16_t(*)[drovel::kMomentLanes]>(sums.data()), areas.data(),
      peaks.data(), count, 600, 9, marks.data());
  if (GetParam() == HWY_SCALAR) {
    EXPECT_EQ(done, 0);
    return;
  }
  ASSERT_EQ(done % 4, 0);
  ASSERT_GT(done, count - 16);
  ASSERT_LE(done, count);
  if (done < count) {
    EXPECT_EQ(marks[done], 99) << "wrote past what it did";
  }
  int by_hand = 0;
  for (int k = 0; k < done; ++k) {
    const Candidate& c = all[k];
    const unsigned char want = literal_mark(c.n, c.mx, c.my, c.mxx, c.myy, c.mxy, c.peaks);
    // Where the method's roundings could matter, or the area is out of range.
    const long long lhs = 81LL * c.n * c.n, rhs = 100 * (static_cast<long long>(c.mx) * c.mx +
                                                         static_cast<long long>(c.my) * c.my);
    const bool near_bound = c.n > 600 && std::llabs(lhs - rhs) <= (lhs + rhs) >> 20;
    const bool first = want == 1 || (c.n > 600 && !near_bound && lhs < rhs);
    const long long x = std::abs(c.mx), y = std::abs(c.my);
    const bool first_tie = c.mx == 0 || 2 * y == x || y == 2 * x;
    const bool second_tie = c.myy <= 0 || c.mxx < 0 || 2 * c.mxx == c.myy || c.mxx == 2 * c.myy;
    const bool leave = c.n < 0 || c.n > 4096 || near_bound || (first ? first_tie : second_tie);
    by_hand += leave;
    const std::string where = "candidate " + std::to_string(k) + ": n " + std::to_string(c.n) +
                              " x " + std::to_string(c.mx) + " y " + std::to_string(c.my) + " xx " +
                              std::to_string(c.mxx) + " yy " + std::to_string(c.myy) + " xy " +
                              std::to_string(c.mxy) + " peaks " + std::to_string(c.peaks);
    ASSERT_EQ(marks[k], leave ? drovel::kDecideByHand : want) << where;
  }
  // The crafted ties reach the plain decision; the random moments mostly not.
  EXPECT_GT(by_hand, 1000);
  EXPECT_LT(by_hand, count / 2);
}

// 16-bit samples well above 255, against the literal 16-bit oracle: flat
// levels across the range with noise of about the threshold, so that
// edges run between the levels and through the noise. Tables up to about
// bt 197 take the vector response kernel, larger ones the plain loop.
TEST_P(EdgeTargets, SixteenBitEdgesMatchTheOracle) {
  std::mt19937 rng(29);
  for (int round = 0; round < 24; ++round) {
    const int bt_values[] = {20, 150, 197, 198, 1000, 9000};
    const int bt = bt_values[round % 6];
    const bool small = round % 4 == 1, thin = round % 3 != 2;
    const int x = 20 + static_cast<int>(rng() % 90), y = 12 + static_cast<int>(rng() % 30);
    std::vector<std::uint16_t> image(static_cast<size_t>(x) * y);
    const int levels[] = {300, 2000, 30000, 65535 - 2 * 9000};
    for (int yy = 0; yy < y; ++yy)
      for (int xx = 0; xx < x; ++xx)
        image[static_cast<size_t>(yy) * x + xx] = static_cast<std::uint16_t>(
            levels[(xx / 9 + yy / 7) % 4] + static_cast<int>(rng() % (2 * bt)));
    const int mode = round % 2;
    std::vector<std::uint16_t> got = image;
    drovel_edges_threaded_u16(small, reinterpret_cast<unsigned short*>(got.data()), 0, thin, 2775,
                              bt, x, y, mode, round % 4 == 3 ? 2 : 1);
    const std::vector<std::uint16_t> want =
        oracle::detect_edges(image, x, y, bt, small, false, thin, 2775, mode);
    ASSERT_EQ(got, want) << "round " << round << ": " << x << "x" << y << " bt " << bt << " small "
                         << small << " thin " << thin;
    // Not a trivial case: edges are found and drawn.
    EXPECT_NE(std::count(want.begin(), want.end(), 0), 0) << round;
  }
}

// The two drawing passes written out: in mode 0 the eight neighbours of
// every edge pixel white, cut at the image's border; then, in every mode,
// every edge pixel black.
template <class Sample>
std::vector<Sample> two_passes(std::vector<Sample> image, const Bytes& marks, int x, int y,
                               int mode) {
  const Sample white = std::numeric_limits<Sample>::max();
  if (mode == 0)
    for (int r = 0; r < y; ++r)
      for (int c = 0; c < x; ++c)
        if (marks[r * x + c] <= 7)
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
              if ((dr != 0 || dc != 0) && r + dr >= 0 && r + dr < y && c + dc >= 0 && c + dc < x)
                image[(r + dr) * x + c + dc] = white;
  for (int k = 0; k < x * y; ++k)
    if (marks[k] <= 7) image[k] = 0;
  return image;
}

// Where two drawings first differ, or "".
template <class Sample>
std::string first_difference(const std::vector<Sample>& got, const std::vector<Sample>& want,
                             int x) {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin());
  if (at.first == got.end()) return "";
  const auto k = at.first - got.begin();
  return "row " + std::to_string(k / x) + " column " + std::to_string(k % x) + ": " +
         std::to_string(*at.first) + " instead of " + std::to_string(*at.second);
}

// Each band drawn alone changes its own rows only, to those of the two
// passes, rings of the rows just outside it included; the bands drawn one
// after another, the last first, give the whole drawing.
template <class Sample>
void check_bands(const Bytes& marks, int x, int y, const std::vector<int>& cuts, int mode,
                 bool with_bits, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // A word of pixels past the image, to show writes beyond its last row;
  // all neither black nor white, so that every wrong write shows.
  std::vector<Sample> image(marks.size() + 64);
  for (Sample& v : image)
    v = static_cast<Sample>(1 + rng() % (std::numeric_limits<Sample>::max() - 1));
  const std::ptrdiff_t words = drovel::words_per_row(x);
  std::vector<std::uint64_t> bit_words(static_cast<size_t>(words) * y, 0);
  const drovel::PixelBits bits{bit_words.data(), words};
  for (int r = 0; r < y; ++r)
    for (int c = 0; c < x; ++c)
      if (marks[r * x + c] <= 7) drovel::set_bit(bits.row(r), c);
  const drovel::PixelBits* edges = with_bits ? &bits : nullptr;
  const std::vector<Sample> whole = two_passes(image, marks, x, y, mode);
  std::vector<Sample> banded = image;
  for (size_t k = cuts.size() - 1; k > 0; --k) {
    const int first = cuts[k - 1], end = cuts[k];
    std::vector<Sample> alone = image, want = image;
    std::copy(whole.begin() + first * x, whole.begin() + end * x, want.begin() + first * x);
    drovel::draw_edge_rows(alone.data(), marks.data(), x, y, mode, first, end, edges);
    ASSERT_EQ(first_difference(alone, want, x), "") << "band " << first << " to " << end;
    drovel::draw_edge_rows(banded.data(), marks.data(), x, y, mode, first, end, edges);
  }
  ASSERT_EQ(first_difference(banded, whole, x), "") << "all bands";
}

// Crafted marks: edge pixels on either side of the words' boundaries and
// on the first and last rows of bands, in rows not a multiple of a word
// wide, sparse and dense; drawn from the bits and from the marks, in both
// modes and for both sample types.
TEST_P(EdgeTargets, BandsDrawnFromBitsMatchTheTwoPasses) {
  struct Case {
    const char* name;
    int x, y;
    std::vector<std::pair<int, int>> edges;  // column, row
    int density;                             // of random edge pixels, per 100
    std::vector<int> cuts;
  };
  const Case cases[] = {
      {"one pixel wide", 1, 6, {{0, 0}, {0, 2}, {0, 3}}, 0, {0, 2, 3, 6}},
      {"a word less one", 63, 7, {{0, 1}, {62, 2}, {61, 3}, {31, 6}}, 0, {0, 2, 3, 4, 7}},
      {"a word and one", 65, 7, {{63, 1}, {64, 2}, {0, 3}, {62, 5}}, 0, {0, 1, 2, 3, 5, 7}},
      {"carries both ways between words",
       130,
       9,
       {{63, 1}, {64, 3}, {127, 4}, {128, 5}, {129, 6}, {0, 7}, {65, 8}},
       0,
       {0, 2, 4, 5, 6, 9}},
      {"two whole words", 128, 8, {{62, 0}, {63, 2}, {64, 2}, {127, 3}, {126, 7}}, 0, {0, 3, 8}},
      {"every edge on a band's first or last row",
       130,
       10,
       {{63, 2}, {64, 3}, {127, 5}, {126, 6}, {1, 8}, {128, 9}},
       0,
       {0, 3, 6, 9, 10}},
      {"dense, across words", 130, 12, {}, 40, {0, 1, 5, 6, 11, 12}},
      {"sparse, wider than a kernel call",
       4200,
       5,
       {{4095, 1}, {4096, 2}, {4199, 3}},
       1,
       {0, 2, 5}},
  };
  std::mt19937 rng(37);
  for (const Case& c : cases) {
    Bytes marks(static_cast<size_t>(c.x) * c.y, 100);
    for (unsigned char& m : marks)
      if (static_cast<int>(rng() % 100) < c.density) m = static_cast<unsigned char>(rng() % 8);
    for (const auto& e : c.edges)
      marks[e.second * c.x + e.first] = static_cast<unsigned char>(rng() % 8);
    for (int mode : {0, 1})
      for (bool with_bits : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", mode " << mode << ", " << (with_bits ? "bits" : "marks"));
        check_bands<std::uint8_t>(marks, c.x, c.y, c.cuts, mode, with_bits, rng());
        check_bands<std::uint16_t>(marks, c.x, c.y, c.cuts, mode, with_bits, rng());
      }
  }
}

// The rescale's kernels against their literal loops: the extremes of
// lengths across whole and partial vectors, with the extremes anywhere; the
// multiply and shift for ranges of every bit length (all up to 300, then
// a spread, the largest and those beside powers of two), every value of
// each range in a random order, at lengths that leave tails, with min 0
// and far below it.
TEST_P(EdgeTargets, RescaleKernelsMatchTheLiteralLoops) {
  std::mt19937 rng(23);
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = 1 + rng() % (round < 200 ? 40 : 700);
    std::vector<int> values(n);
    for (int& v : values) v = static_cast<int>(rng() % 2000) - 1000;
    values[rng() % n] = round % 2 ? INT_MAX : 5000;
    values[rng() % n] = round % 3 ? INT_MIN : -5000;
    int min = 0, max = 0, want_min = 0, want_max = 0;
    drovel::response_extremes(values.data(), n, &min, &max);
    drovel::response_extremes_plain(values.data(), n, &want_min, &want_max);
    ASSERT_EQ(min, want_min) << "length " << n;
    ASSERT_EQ(max, want_max) << "length " << n;
  }
  std::vector<std::uint32_t> ranges;
  for (std::uint32_t r = 1; r <= 300; ++r) ranges.push_back(r);
  for (std::uint32_t r = 301; r < drovel::kExactRescaleRange; r += 997) ranges.push_back(r);
  for (int b = 9; b <= 15; ++b)
    for (std::uint32_t r : {(1u << b) - 1, 1u << b, (1u << b) + 1})
      if (r <= drovel::kExactRescaleRange) ranges.push_back(r);
  for (std::uint32_t range : ranges) {
    std::vector<int> response(range + 1);
    for (std::uint32_t d = 0; d <= range; ++d) response[d] = static_cast<int>(d);
    std::shuffle(response.begin(), response.end(), rng);
    const std::size_t n = response.size() - rng() % std::min<std::size_t>(response.size(), 9);
    for (int min : {0, -100000}) {
      std::vector<int> shifted(response);
      for (int& v : shifted) v += min;
      const auto u = static_cast<std::uint32_t>(min);
      const drovel::ExactQuotient q8 = drovel::exact_quotient(255, range);
      const drovel::ExactQuotient q16 = drovel::exact_quotient(65535, range);
      Bytes got8(n), want8(n);
      std::vector<std::uint16_t> got16(n), want16(n);
      drovel::rescale_exact(shifted.data(), got8.data(), n, u, q8.multiplier, q8.shift);
      drovel::rescale_exact_plain(shifted.data(), want8.data(), n, u, q8.multiplier, q8.shift);
      drovel::rescale_exact(shifted.data(), got16.data(), n, u, q16.multiplier, q16.shift);
      drovel::rescale_exact_plain(shifted.data(), want16.data(), n, u, q16.multiplier, q16.shift);
      ASSERT_EQ(got8, want8) << "range " << range << " min " << min << " length " << n;
      ASSERT_EQ(got16, want16) << "range " << range << " min " << min << " length " << n;
    }
  }
}

}  // namespace
