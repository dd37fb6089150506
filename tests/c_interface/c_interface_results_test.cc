// The C interface's results held to the specified routines of drovel.h,
// on the samples and on small fixtures of odd sizes, for thread counts 0,
// 1 and 3; PGM encoding to the bytes put_image writes, decoding to what
// get_image reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tests/pgm/pgm16_file.h"

namespace {

using test::Bytes;
using test::Samples;

// The expected result of a case is computed once, outside the loop over these counts, so a call
// must give identical samples however its work is divided. A count of 0 leaves the choice to the
// library.
const int kThreadCounts[] = {0, 1, 3};

// Samples run x fastest, then y, then z: column i, row j, slice k is bytes[(k * y + j) * x + i].
// The library gets a bare pointer and the sizes, so bytes must hold x * y * z of them. The name
// goes into failure messages.
struct Stack {
  std::string name;
  int x, y, z;
  Bytes bytes;
};

// Laid out as Stack is, but one element is one whole sample, so offsets into it count samples and
// not bytes.
struct Stack16 {
  std::string name;
  int x, y, z;
  Samples samples;
};

// The MRI volume as bytes, and a fixture of odd sizes with flat regions.
std::vector<Stack> stacks() {
  Bytes epi = test::read_file(test::sample_path("epi_128x96x24.u8"));
  EXPECT_EQ(epi.size(), 128u * 96u * 24u);
  // EXPECT_EQ records a wrong length and lets the function go on (an ASSERT cannot be used in a
  // function that returns a value). The resize then brings the buffer to the 294912 bytes that the
  // sizes below declare, filling a short file up with zeros.
  epi.resize(128u * 96u * 24u);
  return {{"epi", 128, 96, 24, epi}, {"blocks", 37, 23, 5, test::blocky_image(37, 23, 5, 3, 12)}};
}

// The volume at the scanner's values (0..1162, little-endian in the file),
// its middle third stretched to 0..58100, and a fixture over the whole range.
std::vector<Stack16> stacks16() {
  const Bytes raw = test::read_file(test::sample_path("epi_128x96x24.u16"));
  EXPECT_EQ(raw.size(), 2u * 128u * 96u * 24u);
  Samples epi(128u * 96u * 24u);
  // Both bounds are needed: the first ends the loop at the 294912 samples wanted, the second keeps
  // the byte pair inside a file that came out short, whose missing samples stay 0. The low byte
  // comes first: 0x8a 0x04 gives 0x048a, which is 1162.
  for (std::size_t i = 0; i < epi.size() && 2 * i + 1 < raw.size(); ++i)
    epi[i] = static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  const std::size_t slice = 128u * 96u;
  // Slices 8 to 15 of 24, as a half-open range: samples 98304 up to, but not including, 196608.
  Samples stretched(epi.begin() + 8 * slice, epi.begin() + 16 * slice);
  // The largest value, 1162, becomes 58100, so the cast loses nothing. With a factor of 57 it
  // would be 66234 and wrap past 65535.
  for (auto& v : stretched) v = static_cast<std::uint16_t>(v * 50);
  return {{"epi16", 128, 96, 24, epi},
          {"epi16 slices 8..15 x 50", 128, 96, 8, stretched},
          {"random16", 29, 31, 3, test::random_samples(29u * 31u * 3u, 8, 0, 65535)}};
}

// Copies slice z / 2, for the calls that take a single image. The integer division comes before
// the multiplication: 24 slices give slice 12, 8 give slice 4, 3 give slice 1. Being a copy, it
// can be compared with after the calls have overwritten their own buffers.
Samples middle_slice(const Stack16& s) {
  const std::size_t slice = static_cast<std::size_t>(s.x) * s.y;
  const auto first = s.samples.begin() + static_cast<std::ptrdiff_t>(s.z / 2 * slice);
  return Samples(first, first + static_cast<std::ptrdiff_t>(slice));
}

// Owns one 16-bit brightness table for the length of a scope: the constructor has it set up, the
// destructor frees it. Copying is deleted because two objects holding the same pointer would free
// the table twice. The tests below build it with form 2 and hand lut to the 16-bit smoothing
// routines.
struct Lut16 {
  explicit Lut16(int bt, int form) { setup_brightness_lut_u16(&lut, bt, form); }
  ~Lut16() { free_brightness_lut_u16(lut); }
  Lut16(const Lut16&) = delete;
  Lut16& operator=(const Lut16&) = delete;
  // This initializer runs before the constructor's body, so setup_brightness_lut_u16 is given the
  // address of a null pointer and not of an indeterminate one.
  unsigned char* lut = nullptr;
};

std::string label(const std::string& name, int threads) {
  return name + ", threads " + std::to_string(threads);
}

// ---- Smoothing ---------------------------------------------------------------

struct SmoothingCase {
  bool flat;
  // The slice calls take dt_x and dt_y, the volume calls all three, and the 16-bit classic test
  // makes its one threshold from dt_x. Flat cases carry 0 in each, as the flat kernel has no use
  // for a distance threshold.
  float dt_x, dt_y, dt_z;
  int bt;
  bool exclude_centre;
};

// The second case has a different threshold on each axis, so that two axes swapped on the way to
// the routine would change the result. Both kernels run with the centre left out and with it kept.
const SmoothingCase kSmoothingCases[] = {
    {false, 1.0f, 1.0f, 1.0f, 20, true},
    {false, 2.0f, 0.7f, 1.3f, 35, false},
    {true, 0.0f, 0.0f, 0.0f, 20, true},
    {true, 0.0f, 0.0f, 0.0f, 9, false},
};

// The first literal is wrapped in std::string because + does not join two character pointers; from
// there on each + appends to a string.
std::string describe(const SmoothingCase& c) {
  return std::string(c.flat ? "flat" : "gaussian") + " dt " + std::to_string(c.dt_x) + "/" +
         std::to_string(c.dt_y) + "/" + std::to_string(c.dt_z) + " bt " + std::to_string(c.bt) +
         (c.exclude_centre ? " excluding the centre" : "");
}

// The expected stack is made by smoothing each slice on its own, as an image of depth 1. Equality
// therefore also shows that no slice of the stack call takes anything from its neighbours.
TEST(CInterfaceResults, SlicesAreThePerSliceSmoothing) {
  for (const Stack& s : stacks()) {
    for (const SmoothingCase& c : kSmoothingCases) {
      const test::Lut lut(c.bt, 2);
      Bytes want = s.bytes;
      const std::size_t slice = static_cast<std::size_t>(s.x) * s.y;
      for (int z = 0; z < s.z; ++z)
        drovel_smoothing(c.flat, want.data() + z * slice, c.dt_x, c.dt_y, s.x, s.y, 1, lut.get(),
                         c.exclude_centre);
      // Guards the comparison below: if the reference left the samples as they were, a library
      // call that did nothing would pass.
      ASSERT_NE(want, s.bytes) << s.name << " " << describe(c);
      for (const int threads : kThreadCounts) {
        // The call works in place, so each thread count starts from a fresh copy; otherwise the
        // second count would smooth what the first had already smoothed.
        Bytes got = s.bytes;
        ASSERT_EQ(drovel_smooth_slices_u8(got.data(), s.x, s.y, s.z, c.flat, c.dt_x, c.dt_y, c.bt,
                                          c.exclude_centre, threads, nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        // A wrong result is recorded and the loop goes on to the other thread counts, whereas a
        // failed status above ends the test, since the buffer would then mean nothing.
        EXPECT_EQ(got, want) << label(s.name, threads) << " " << describe(c);
      }
    }
  }
}

// Here the reference is one call over the whole volume, so dt_z counts and slices do influence
// each other. The rest follows the slice test: a changed reference first, then a fresh copy for
// each thread count.
TEST(CInterfaceResults, VolumeIsTheVolumeSmoothing) {
  for (const Stack& s : stacks()) {
    for (const SmoothingCase& c : kSmoothingCases) {
      const test::Lut lut(c.bt, 2);
      Bytes want = s.bytes;
      drovel_smoothing3d(nullptr, nullptr, c.flat, want.data(), c.dt_x, c.dt_y, c.dt_z, s.x, s.y,
                         s.z, lut.get(), c.exclude_centre);
      ASSERT_NE(want, s.bytes) << s.name << " " << describe(c);
      for (const int threads : kThreadCounts) {
        Bytes got = s.bytes;
        ASSERT_EQ(drovel_smooth_volume_u8(got.data(), s.x, s.y, s.z, c.flat, c.dt_x, c.dt_y, c.dt_z,
                                          c.bt, c.exclude_centre, threads, nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(got, want) << label(s.name, threads) << " " << describe(c);
      }
    }
  }
}

// The classic smoothing on the photographs, and on images just the size
// of the mask (2 r + 1, r = trunc(1.5 dt) + 1): 47 for dt 15, 3 flat.
TEST(CInterfaceResults, ClassicIsTheClassicSmoothing) {
  struct Image {
    std::string name;
    int x, y;
    Bytes pixels;
  };
  std::vector<Image> images;
  for (const char* name : {"camera_512x512.pgm", "cell_550x660.pgm"}) {
    Image image{name, 0, 0, {}};
    // read_sample_pgm fills in the two sizes that the initializer set to 0, and these are used for
    // the mask test and for the calls below.
    image.pixels = test::read_sample_pgm(name, &image.x, &image.y);
    images.push_back(image);
  }
  images.push_back({"47 x 50", 47, 50, test::blocky_image(47, 50, 1, 4, 20)});
  images.push_back({"3 x 3", 3, 3, test::random_image(9, 6)});
  struct Case {
    bool flat;
    float dt;
    int bt;
    bool fixtures_only;  // the largest mask, on the photographs too slow for its worth
  };
  // The last case gives the flat kernel a threshold that is not 0. The library call and the
  // reference both receive it, so they must also agree on what a flat smoothing makes of it.
  const Case cases[] = {{false, 4.0f, 20, false},
                        {false, 1.0f, 60, false},
                        {false, 15.0f, 10, true},
                        {true, 0.0f, 20, false},
                        {true, 7.5f, 45, false}};
  for (const Image& image : images) {
    for (const Case& c : cases) {
      // The side of the mask, reckoned as the routine does: dt 4 gives trunc(6) + 1 = 7 and a side
      // of 15, dt 1 gives 2 and 5, dt 15 gives trunc(22.5) + 1 = 23 and 47. The flat block has r 1
      // and a side of 3.
      const int side = 2 * (c.flat ? 1 : static_cast<int>(1.5f * c.dt) + 1) + 1;
      // An image smaller than the mask is refused by the library, so such pairs are left out; a
      // side equal to the image's stays in. The width test of 64 tells the photographs (512 and
      // 550 wide) from the fixtures. The 47 x 50 image thus runs all five cases, the 3 x 3 one
      // just the two flat ones.
      if (side > image.x || side > image.y || (c.fixtures_only && image.x > 64)) continue;
      const std::string what = image.name + (c.flat ? " flat" : " dt " + std::to_string(c.dt)) +
                               " bt " + std::to_string(c.bt);
      const test::Lut lut(c.bt, 2);
      Bytes want = image.pixels;
      // The overload with a single dt, and without a depth or a centre flag, is the classic
      // smoothing. The library's call for it takes no thread count, so one run per case is enough.
      drovel_smoothing(c.flat, want.data(), c.dt, image.x, image.y, lut.get());
      Bytes got = image.pixels;
      ASSERT_EQ(drovel_smooth_classic_u8(got.data(), image.x, image.y, c.flat, c.dt, c.bt, nullptr,
                                         nullptr),
                DROVEL_OK)
          << what << ": " << drovel_last_error();
      EXPECT_EQ(got, want) << what;
    }
  }
}

// ---- Edges -------------------------------------------------------------------

struct EdgeImage {
  std::string name;
  int x, y;
  Bytes pixels;
};

std::vector<EdgeImage> edge_images() {
  std::vector<EdgeImage> images;
  for (const char* name : {"camera_512x512.pgm", "cell_550x660.pgm"}) {
    EdgeImage image{name, 0, 0, {}};
    image.pixels = test::read_sample_pgm(name, &image.x, &image.y);
    images.push_back(image);
  }
  // Odd sizes, and the smallest the masks' frame leaves a pixel in.
  images.push_back({"blocks 61 x 17", 61, 17, test::blocky_image(61, 17, 1, 9, 15)});
  images.push_back({"blocks 7 x 7", 7, 7, test::blocky_image(7, 7, 1, 2, 40)});
  return images;
}

struct EdgeCase {
  bool flat;
  // max_no may be 1 to 3700. The table below uses both ends, the default of 2775 and values
  // between them.
  int bt, max_no;
  bool thin;
  int drawing_mode;
};

// The cases vary the mask (37-pixel or 3x3), thinning and the drawing mode along with the
// thresholds. Mode 0 draws black edges in a white ring, mode 1 draws the black alone.
const EdgeCase kEdgeCases[] = {
    {false, 20, 2775, true, 0}, {false, 20, 2775, false, 1}, {true, 20, 2775, true, 1},
    {true, 35, 2775, false, 0}, {false, 12, 1500, true, 0},  {false, 50, 3700, false, 0},
    {true, 20, 1, true, 0},
};

std::string describe(const EdgeCase& c) {
  return std::string(c.flat ? "3x3" : "37-pixel") + " bt " + std::to_string(c.bt) + " max_no " +
         std::to_string(c.max_no) + (c.thin ? " thinned" : "") + " drawing mode " +
         std::to_string(c.drawing_mode);
}

// drovel_edges (or _small), drovel_thin and edge_draw, as the host's edge
// native calls them.
Bytes edges_by_the_routines(const EdgeImage& image, const EdgeCase& c) {
  const test::Lut lut(c.bt, 6);
  Bytes out = image.pixels;
  std::vector<int> response(out.size());
  // 100 stands for no edge: marks of 7 or less count as edge pixels, so a pixel that the edge
  // routine leaves unmarked stays out of the drawing and of the mask.
  Bytes marks(out.size(), 100);
  if (c.flat) {
    drovel_edges_small(out.data(), response.data(), marks.data(), lut.get(), c.max_no, image.x,
                       image.y);
  } else {
    drovel_edges(out.data(), response.data(), marks.data(), lut.get(), c.max_no, image.x, image.y);
  }
  // Thinning works on the response and the marks, so it has to follow the edge routine, and it has
  // to come before edge_draw, which draws from the marks. Until that last step out still holds the
  // original pixels, which is what the edge routine reads.
  if (c.thin) drovel_thin(response.data(), marks.data(), image.x, image.y);
  edge_draw(out.data(), marks.data(), image.x, image.y, c.drawing_mode);
  return out;
}

Bytes strength_by_the_routines(const EdgeImage& image, const EdgeCase& c) {
  const test::Lut lut(c.bt, 6);
  Bytes out = image.pixels;
  std::vector<int> response(out.size());
  if (c.flat) {
    drovel_principle_small(out.data(), response.data(), lut.get(), c.max_no, image.x, image.y);
  } else {
    drovel_principle(out.data(), response.data(), lut.get(), c.max_no, image.x, image.y);
  }
  // The response is complete by now, so out, which served as the input image, can take the
  // rescaled bytes.
  int_to_uchar(response.data(), out.data(), image.x * image.y);
  return out;
}

TEST(CInterfaceResults, EdgesAreTheEdgeRoutinesThinnedAndDrawn) {
  for (const EdgeImage& image : edge_images()) {
    int showing_edges = 0;
    for (const EdgeCase& c : kEdgeCases) {
      const Bytes want = edges_by_the_routines(image, c);
      // Counts the cases whose drawing differs from the image. At least four of the seven must, or
      // the comparisons would hold for a library that finds no edges at all.
      if (want != image.pixels) ++showing_edges;
      for (const int threads : kThreadCounts) {
        Bytes got = image.pixels;
        ASSERT_EQ(drovel_edges_u8(got.data(), image.x, image.y, c.flat, c.bt, c.max_no, c.thin,
                                  c.drawing_mode, threads, nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(got, want) << label(image.name, threads) << " " << describe(c);
      }
    }
    // The 7 x 7 image holds one pixel inside the frame: it need show none.
    EXPECT_TRUE(image.x == 7 || showing_edges >= 4) << image.name << ": " << showing_edges;
  }
}

// The marks of drovel_edges (or _small) and drovel_thin as a mask.
Bytes mask_by_the_routines(const EdgeImage& image, const EdgeCase& c) {
  const test::Lut lut(c.bt, 6);
  std::vector<int> response(image.pixels.size());
  Bytes marks(image.pixels.size(), 100);
  if (c.flat) {
    drovel_edges_small(image.pixels.data(), response.data(), marks.data(), lut.get(), c.max_no,
                       image.x, image.y);
  } else {
    drovel_edges(image.pixels.data(), response.data(), marks.data(), lut.get(), c.max_no, image.x,
                 image.y);
  }
  if (c.thin) drovel_thin(response.data(), marks.data(), image.x, image.y);
  Bytes mask(marks.size());
  // A mark of 7 or less becomes 1, a larger one 0; the initial 100 gives 0.
  for (std::size_t i = 0; i < marks.size(); ++i) mask[i] = marks[i] <= 7 ? 1 : 0;
  return mask;
}

// The mask tells the edge pixels apart also where the image was already
// black, which no drawing can; the image itself is left as it is.
TEST(CInterfaceResults, EdgeMaskIsTheEdgePixelsOfTheRoutines) {
  for (const EdgeImage& image : edge_images()) {
    for (const EdgeCase& c : kEdgeCases) {
      const Bytes want = mask_by_the_routines(image, c);
      // The same grey values in 16-bit samples, used with the same unscaled bt, so one expected
      // mask serves both depths.
      std::vector<std::uint16_t> wide(image.pixels.begin(), image.pixels.end());
      const Bytes before = image.pixels;
      for (const int threads : kThreadCounts) {
        // 7 is neither of the values a mask may hold, so a pixel the call failed to write shows up
        // in the comparison.
        Bytes mask(image.pixels.size(), 7);
        ASSERT_EQ(drovel_edge_mask_u8(image.pixels.data(), image.x, image.y, c.flat, c.bt,
                                      c.max_no, c.thin, threads, mask.data(), nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(mask, want) << label(image.name, threads) << " " << describe(c);
        Bytes mask16(image.pixels.size(), 7);
        ASSERT_EQ(drovel_edge_mask_u16(wide.data(), image.x, image.y, c.flat, c.bt, c.max_no,
                                       c.thin, threads, mask16.data(), nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(mask16, want) << label(image.name, threads) << " 16-bit " << describe(c);
        EXPECT_EQ(image.pixels, before) << "the image was written";
        EXPECT_EQ(wide, std::vector<std::uint16_t>(before.begin(), before.end()));
      }
    }
  }
  const Bytes pixels(64, 9);
  Bytes mask(64, 7);
  // The other arguments are valid for this 8 x 8 image, so the null mask is the one thing to
  // refuse. The second call has a mask but a bt of 0, and must leave the mask's 7s alone.
  EXPECT_EQ(drovel_edge_mask_u8(pixels.data(), 8, 8, 0, 20, 2775, 1, 0, nullptr, nullptr, nullptr),
            DROVEL_INVALID_ARGUMENT);
  EXPECT_STREQ(drovel_last_error(), "mask is null");
  EXPECT_EQ(drovel_edge_mask_u8(pixels.data(), 8, 8, 0, 0, 2775, 1, 0, mask.data(), nullptr,
                                nullptr),
            DROVEL_INVALID_ARGUMENT);
  EXPECT_EQ(mask, Bytes(64, 7)) << "a refused call wrote the mask";
}

TEST(CInterfaceResults, EdgeStrengthIsTheResponseRescaled) {
  for (const EdgeImage& image : edge_images()) {
    for (const EdgeCase& c : kEdgeCases) {
      // The reference takes the raw response of the same mask, without thinning or drawing, and
      // rescales it to bytes; the library call has no parameters for those two steps either.
      const Bytes want = strength_by_the_routines(image, c);
      for (const int threads : kThreadCounts) {
        Bytes got = image.pixels;
        ASSERT_EQ(drovel_edge_strength_u8(got.data(), image.x, image.y, c.flat, c.bt, c.max_no,
                                          threads, nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(got, want) << label(image.name, threads) << " " << describe(c);
      }
    }
  }
}

// ---- 16-bit samples ------------------------------------------------------------

const SmoothingCase kSmoothingCases16[] = {
    {false, 1.0f, 1.0f, 1.0f, 20, true},
    {false, 1.7f, 0.9f, 1.2f, 300, false},
    {true, 0.0f, 0.0f, 0.0f, 5000, true},
    {true, 0.0f, 0.0f, 0.0f, 65535, false},
};

TEST(CInterfaceResults, SixteenBitSlicesAndVolumesAreTheSixteenBitRoutines) {
  for (const Stack16& s : stacks16()) {
    const std::size_t slice = static_cast<std::size_t>(s.x) * s.y;
    for (const SmoothingCase& c : kSmoothingCases16) {
      const Lut16 lut(c.bt, 2);
      // Slices and volume are smoothed from separate copies: the routines work in place, and the
      // volume must start from the original samples, not from the smoothed slices.
      Samples slices = s.samples, volume = s.samples;
      for (int z = 0; z < s.z; ++z)
        drovel_smoothing_u16(c.flat, slices.data() + z * slice, c.dt_x, c.dt_y, s.x, s.y, lut.lut,
                             c.exclude_centre);
      drovel_smoothing3d_u16(nullptr, nullptr, c.flat, volume.data(), c.dt_x, c.dt_y, c.dt_z, s.x,
                             s.y, s.z, lut.lut, c.exclude_centre);
      ASSERT_NE(slices, s.samples) << s.name << " " << describe(c);
      ASSERT_NE(volume, s.samples) << s.name << " " << describe(c);
      for (const int threads : kThreadCounts) {
        Samples got = s.samples;
        ASSERT_EQ(drovel_smooth_slices_u16(got.data(), s.x, s.y, s.z, c.flat, c.dt_x, c.dt_y, c.bt,
                                           c.exclude_centre, threads, nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(got, slices) << "slices of " << label(s.name, threads) << " " << describe(c);
        // Back to the original samples, since the slice call has just overwritten got.
        got = s.samples;
        ASSERT_EQ(
            drovel_smooth_volume_u16(got.data(), s.x, s.y, s.z, c.flat, c.dt_x, c.dt_y, c.dt_z,
                                     c.bt, c.exclude_centre, threads, nullptr, nullptr),
            DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(got, volume) << "volume of " << label(s.name, threads) << " " << describe(c);
      }
    }
  }
}

TEST(CInterfaceResults, SixteenBitClassicSmoothingIsTheSixteenBitRoutine) {
  for (const Stack16& s : stacks16()) {
    const Samples image = middle_slice(s);
    for (const SmoothingCase& c : kSmoothingCases16) {
      // dt becomes 2.0 or 3.4, with masks of 9 x 9 and 13 x 13 (trunc(3) + 1 = 4, trunc(5.1) + 1 =
      // 6). The smallest slice is 29 x 31, so here no case has to be left out for its size.
      const float dt = c.flat ? 0.0f : 2.0f * c.dt_x;
      const Lut16 lut(c.bt, 2);
      Samples want = image;
      drovel_smoothing_classic_u16(c.flat, want.data(), dt, s.x, s.y, lut.lut);
      ASSERT_NE(want, image) << s.name << " " << describe(c);
      Samples got = image;
      ASSERT_EQ(drovel_smooth_classic_u16(got.data(), s.x, s.y, c.flat, dt, c.bt, nullptr, nullptr),
                DROVEL_OK)
          << drovel_last_error();
      EXPECT_EQ(got, want) << s.name << " " << describe(c);
    }
  }
}

TEST(CInterfaceResults, SixteenBitEdgesAreTheSixteenBitRoutine) {
  const EdgeCase cases[] = {{false, 20, 2775, true, 0},
                            {true, 300, 2775, false, 1},
                            {false, 4000, 1500, false, 0},
                            {true, 65535, 3700, true, 0}};
  for (const Stack16& s : stacks16()) {
    const Samples image = middle_slice(s);
    int showing_edges = 0;
    for (const EdgeCase& c : cases) {
      // One routine gives both references: its third argument is 0 for drawn edges and 1 for the
      // strength. The strength call passes 0 where the other passes thinning and the drawing mode.
      Samples edges = image, strength = image;
      drovel_edges_threaded_u16(c.flat, edges.data(), 0, c.thin, c.max_no, c.bt, s.x, s.y,
                                c.drawing_mode, 1);
      drovel_edges_threaded_u16(c.flat, strength.data(), 1, 0, c.max_no, c.bt, s.x, s.y, 0, 1);
      if (edges != image) ++showing_edges;
      for (const int threads : kThreadCounts) {
        Samples got = image;
        ASSERT_EQ(drovel_edges_u16(got.data(), s.x, s.y, c.flat, c.bt, c.max_no, c.thin,
                                   c.drawing_mode, threads, nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(got, edges) << "edges of " << label(s.name, threads) << " " << describe(c);
        got = image;
        ASSERT_EQ(drovel_edge_strength_u16(got.data(), s.x, s.y, c.flat, c.bt, c.max_no, threads,
                                           nullptr, nullptr),
                  DROVEL_OK)
            << drovel_last_error();
        EXPECT_EQ(got, strength) << "strength of " << label(s.name, threads) << " " << describe(c);
      }
    }
    // Two of the four cases must change the image. The high brightness thresholds may well find
    // nothing in samples that reach no further than 1162, so not all four are asked to.
    EXPECT_GE(showing_edges, 2) << s.name;
  }
}

// Samples within 1..254 through the 16-bit calls give what the 8-bit
// routines give them: smoothing to the sample, edges at the same pixels
// (white drawn as 65535).
TEST(CInterfaceResults, SixteenBitCallsOnByteValuesGiveTheEightBitResults) {
  Bytes stack = stacks()[0].bytes;
  // 0 becomes 1 and 255 becomes 254. The edge half below turns each 255 of the 8-bit result into
  // 65535, which is right only if no original pixel was 255 and could be taken for a drawn white
  // one.
  for (auto& v : stack) v = static_cast<std::uint8_t>(v < 1 ? 1 : v > 254 ? 254 : v);
  const int x = 128, y = 96, z = 24;
  const test::Lut lut(20, 2);
  Bytes slices = stack, volume = stack;
  const std::size_t slice = static_cast<std::size_t>(x) * y;
  for (int k = 0; k < z; ++k)
    drovel_smoothing(0, slices.data() + k * slice, 1.5f, 1.0f, x, y, 1, lut.get(), 1);
  drovel_smoothing3d(nullptr, nullptr, 0, volume.data(), 1.0f, 1.0f, 1.5f, x, y, z, lut.get(), 0);
  Samples got = test::widened(stack);
  ASSERT_EQ(
      drovel_smooth_slices_u16(got.data(), x, y, z, 0, 1.5f, 1.0f, 20, 1, 3, nullptr, nullptr),
      DROVEL_OK);
  EXPECT_EQ(got, test::widened(slices));
  got = test::widened(stack);
  ASSERT_EQ(drovel_smooth_volume_u16(got.data(), x, y, z, 0, 1.0f, 1.0f, 1.5f, 20, 0, 0, nullptr,
                                     nullptr),
            DROVEL_OK);
  EXPECT_EQ(got, test::widened(volume));

  // Slice 12 alone, samples 147456 up to 159744, because the edge calls take one image. It comes
  // from the clamped stack, not from a smoothed one.
  const EdgeImage image{"epi slice 12", x, y,
                        Bytes(stack.begin() + 12 * slice, stack.begin() + 13 * slice)};
  for (const EdgeCase& c : kEdgeCases) {
    Samples want = test::widened(edges_by_the_routines(image, c));
    // The 8-bit drawing has white as 255, the 16-bit one as 65535; black and the untouched pixels
    // have the same number in both.
    for (auto& v : want) v = v == 255 ? 65535 : v;
    Samples edges = test::widened(image.pixels);
    ASSERT_EQ(drovel_edges_u16(edges.data(), x, y, c.flat, c.bt, c.max_no, c.thin, c.drawing_mode,
                               0, nullptr, nullptr),
              DROVEL_OK);
    EXPECT_EQ(edges, want) << describe(c);
  }
}

// ---- PGM files ------------------------------------------------------------------

struct Raster16 {
  std::string name;
  // maxval decides the width in the file: up to 255 a sample takes one byte, above that two.
  int x, y, maxval;
  Samples samples;
};

// The maxima sit on the edges of the format: 255 is the last that fits one byte, 256 the first
// that needs two, 1 and 65535 are the ends of the range. The sample counts must equal x * y, as 91
// = 13 x 7.
std::vector<Raster16> rasters16() {
  const test::Pgm16 slice = test::read_pgm16(test::sample_path("epi16_slice12_128x96.pgm"));
  EXPECT_EQ(slice.samples.size(), 128u * 96u);
  return {{"epi16 slice", slice.x_size, slice.y_size, slice.maxval, slice.samples},
          {"random, maximum 1000", 13, 7, 1000, test::random_samples(91, 2, 0, 1000)},
          {"random, maximum 256", 5, 9, 256, test::random_samples(45, 3, 0, 256)},
          {"random, maximum 255", 9, 5, 255, test::random_samples(45, 4, 0, 255)},
          {"all 1, maximum 1", 3, 1, 1, Samples(3, 1)},
          {"1 x 1, maximum 65535", 1, 1, 65535, Samples(1, 65535)}};
}

TEST(CInterfaceResults, EncodingAndWritingGiveTheBytesPutImageWrites) {
  test::TempDir dir;
  // Both files are used again for each image, so a write must fully replace the earlier one: the
  // 61 x 17 image follows one of 550 x 660, and leftover bytes would show.
  const std::string by_put = dir.file("put.pgm"), by_write = dir.file("write.pgm");
  std::vector<EdgeImage> images = edge_images();
  images.push_back({"1 x 1", 1, 1, Bytes(1, 0)});
  for (const EdgeImage& image : images) {
    put_image(by_put.c_str(), image.pixels.data(), image.x, image.y);
    const Bytes want = test::read_file(by_put);
    // Without this, a reference file that could not be written or read might compare equal to an
    // equally empty result.
    ASSERT_FALSE(want.empty());
    unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(drovel_encode_pgm_u8(image.pixels.data(), image.x, image.y, &data, &size), DROVEL_OK);
    // Copied into Bytes before the block goes back through drovel_free, which is the function for
    // memory the library handed out.
    EXPECT_EQ(Bytes(data, data + size), want) << image.name;
    drovel_free(data);
    ASSERT_EQ(drovel_write_pgm_u8(by_write.c_str(), image.pixels.data(), image.x, image.y),
              DROVEL_OK);
    EXPECT_EQ(test::read_file(by_write), want) << image.name;
  }
  for (const Raster16& r : rasters16()) {
    put_image_u16(by_put.c_str(), r.samples.data(), r.x, r.y, r.maxval);
    const Bytes want = test::read_file(by_put);
    ASSERT_FALSE(want.empty());
    unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(drovel_encode_pgm_u16(r.samples.data(), r.x, r.y, r.maxval, &data, &size), DROVEL_OK);
    EXPECT_EQ(Bytes(data, data + size), want) << r.name;
    drovel_free(data);
    ASSERT_EQ(drovel_write_pgm_u16(by_write.c_str(), r.samples.data(), r.x, r.y, r.maxval),
              DROVEL_OK);
    EXPECT_EQ(test::read_file(by_write), want) << r.name;
  }
}

// Files of both depths, with comments, odd whitespace and bytes after the
// raster: the reads and decodes give what get_image and get_image_u16 give.
TEST(CInterfaceResults, ReadingAndDecodingGiveWhatGetImageReads) {
  test::TempDir dir;
  std::vector<std::string> files = {test::sample_path("camera_512x512.pgm"),
                                    test::sample_path("cell_550x660.pgm"),
                                    test::sample_path("epi16_slice12_128x96.pgm")};
  // The header holds 3 x 2 with maximum 100: a comment sits right after the magic number, another
  // ends at a carriage return, and a vertical tab and a form feed separate numbers. The raster's
  // length of 6 is given because it contains a zero byte. Its last sample, 255, lies above the
  // maximum, and both readers must treat it alike.
  files.push_back(dir.write("comments.pgm", "P5#c\n# whole line\r3\t#x\n2\v\f100\n" +
                                                std::string("\x01\x02\x03\x64\x00\xff", 6) +
                                                "after the raster"));
  // Big-endian pairs: 0x03e8 is 1000, then 0, 0x0102 is 258 and 0xffff is 65535, above the stated
  // maximum. The length 8 is explicit because of the zero bytes.
  files.push_back(dir.write("wide.pgm", "P5 2 2 1000 " + std::string("\x03\xe8\x00\x00\x01\x02"
                                                                     "\xff\xff",
                                                                     8)));
  for (const std::string& file : files) {
    const Bytes bytes = test::read_file(file);
    unsigned short* want16 = nullptr;
    int wx = 0, wy = 0, wmax = 0;
    get_image_u16(file.c_str(), &want16, &wx, &wy, &wmax);
    const Samples want(want16, want16 + static_cast<std::size_t>(wx) * wy);
    // Blocks from get_image and get_image_u16 are released with free, those from the library with
    // drovel_free; the two must not be mixed.
    std::free(want16);

    unsigned short* got16 = nullptr;
    int x = 0, y = 0, maxval = 0;
    ASSERT_EQ(drovel_read_pgm_u16(file.c_str(), 0, &got16, &x, &y, &maxval), DROVEL_OK) << file;
    EXPECT_EQ(Samples(got16, got16 + static_cast<std::size_t>(x) * y), want) << file;
    EXPECT_TRUE(x == wx && y == wy && maxval == wmax) << file;
    drovel_free(got16);
    ASSERT_EQ(drovel_decode_pgm_u16(bytes.data(), bytes.size(), 0, &got16, &x, &y, &maxval),
              DROVEL_OK)
        << file;
    EXPECT_EQ(Samples(got16, got16 + static_cast<std::size_t>(x) * y), want) << file;
    EXPECT_TRUE(x == wx && y == wy && maxval == wmax) << file;
    drovel_free(got16);

    if (wmax > 255) continue;  // get_image refuses it, as drovel_read_pgm_u8 does
    unsigned char* want8 = nullptr;
    get_image(file.c_str(), &want8, &wx, &wy);
    const Bytes want_bytes(want8, want8 + static_cast<std::size_t>(wx) * wy);
    std::free(want8);
    unsigned char* got8 = nullptr;
    ASSERT_EQ(drovel_read_pgm_u8(file.c_str(), 0, &got8, &x, &y), DROVEL_OK) << file;
    EXPECT_EQ(Bytes(got8, got8 + static_cast<std::size_t>(x) * y), want_bytes) << file;
    EXPECT_TRUE(x == wx && y == wy) << file;
    drovel_free(got8);
    ASSERT_EQ(drovel_decode_pgm_u8(bytes.data(), bytes.size(), 0, &got8, &x, &y), DROVEL_OK)
        << file;
    EXPECT_EQ(Bytes(got8, got8 + static_cast<std::size_t>(x) * y), want_bytes) << file;
    drovel_free(got8);
  }
}

// What get_image refuses the C interface refuses, for the same reason: the
// words after the colon of get_image's message end the library's message.
TEST(CInterfaceResults, ReadsRefuseWhatGetImageRefuses) {
  test::TempDir dir;
  struct Bad {
    std::string name, content;
    bool wide;
  };
  const Bad bad[] = {
      {"plain.pgm", "P2\n1 1\n255\n0\n", false},
      {"sign.pgm", "P5\n-3 2\n255\n", false},
      {"short.pgm", "P5\n3 2\n255\nabcde", false},
      {"zero.pgm", "P5\n0 2\n255\n", true},
      {"huge.pgm", "P5\n99999999999 1\n255\n", true},
      {"deep.pgm", "P5\n1 1\n70000\n", true},
      {"depth.pgm", "P5\n1 1\n256\n\x01\x02", false},
      {"nul.pgm", std::string("P5\n1\0 1\n255\n\x01", 12), false},
  };
  for (const Bad& b : bad) {
    const std::string file = dir.write(b.name, b.content);
    // get_image reports a bad file on stderr and ends the process, so it runs in a child whose
    // exit status and error text are collected. The exited test below tells that orderly end from
    // a crash.
    const test::ChildResult r = test::run_in_child([&] {
      unsigned char* image = nullptr;
      unsigned short* samples = nullptr;
      int x = 0, y = 0, maxval = 0;
      if (b.wide) {
        get_image_u16(file.c_str(), &samples, &x, &y, &maxval);
      } else {
        get_image(file.c_str(), &image, &x, &y);
      }
    });
    ASSERT_TRUE(r.exited && r.status == EXIT_FAILURE) << b.name << r;
    const std::size_t colon = r.err.find(": ");
    ASSERT_NE(colon, std::string::npos) << r.err;
    // Skips the ": " and drops the newline: for "a: bc\n" the colon is at 1 and the size is 6,
    // which leaves 6 - 1 - 3 = 2 characters, "bc".
    std::string reason = r.err.substr(colon + 2, r.err.size() - colon - 3);  // no '\n'
    // get_image's own pointer to its 16-bit twin.
    const std::string twin = ", and get_image returns bytes (get_image_u16 reads it)";
    // Cuts the hint off where the message ends with it, as for a maximum of 256 read as bytes,
    // since the library's message ends before it. The size test comes first so that the
    // subtraction cannot wrap.
    if (reason.size() > twin.size() && reason.compare(reason.size() - twin.size(), twin.size(), twin) == 0)
      reason.erase(reason.size() - twin.size());

    // No image has these values, so any output written by a refused read is seen in the last
    // check.
    int x = -1, y = -1, maxval = -1;
    drovel_status s;
    if (b.wide) {
      unsigned short* samples = nullptr;
      s = drovel_read_pgm_u16(file.c_str(), 0, &samples, &x, &y, &maxval);
      EXPECT_EQ(samples, nullptr) << b.name;
    } else {
      unsigned char* image = nullptr;
      s = drovel_read_pgm_u8(file.c_str(), 0, &image, &x, &y);
      EXPECT_EQ(image, nullptr) << b.name;
    }
    EXPECT_NE(s, DROVEL_OK) << b.name;
    const std::string message = drovel_last_error();
    EXPECT_EQ(message.find(file), 0u) << message;
    // Must hold before the substr below, whose start is an unsigned difference and would wrap for
    // a message shorter than the reason.
    ASSERT_GE(message.size(), reason.size()) << message;
    EXPECT_EQ(message.substr(message.size() - reason.size()), reason) << b.name;
    EXPECT_TRUE(x == -1 && y == -1 && maxval == -1) << b.name;
  }
}

}  // namespace
