// The stand-alone tool's 2D smoothing: one distance threshold for both axes,
// the centre always left out, its limits tested before anything is touched.
#include "smoothing/classic_smoothing.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "drovel.h"
#include "smoothing/classic_kernel.h"
#include "smoothing/mirror_border.h"
#include "smoothing/slice_smoothing.h"
#include "smoothing/window.h"

namespace drovel {
namespace {

// Smooths an image in place by way of a bordered copy. smooth_classic runs its checks and
// allocations first, then mirrors the image into the copy, fills the Gaussian mask if one is
// wanted, and has classic_smooth read the copy while writing over the image. The same copy
// restores the image when go_on stops the work. The C entry points go through classic_smoothing,
// which turns a refusal into a printed message and a failing exit, so their callers get control
// back only after success.
const unsigned char kFlatMask[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

[[noreturn]] void refuse() { std::exit(EXIT_FAILURE); }

}  // namespace

// For dt 4 the product is 6 and the result 7, a 15 x 15 mask. The largest accepted dt, 15, gives
// trunc(22.5) + 1 = 23, the widest border the kernel's 32-bit sums allow.
int classic_half_extent(bool three_by_three, float dt) {
  if (three_by_three) return 1;
  return static_cast<int>(1.5 * static_cast<double>(dt)) + 1;
}

// The centre byte is 100, since exp(0) is 1. With dt 4 and r 7 the end of an axis gets trunc(100
// exp(-49/16)) = 4, while a corner, at exp(-98/16), truncates to 0.
void classic_gaussian_mask(float dt, int r, unsigned char* mask) {
  const double dt2 = static_cast<double>(dt) * static_cast<double>(dt);
  for (int b = -r; b <= r; ++b)
    for (int a = -r; a <= r; ++a)
      *mask++ = static_cast<unsigned char>(
          static_cast<int>(100.0 * std::exp(-static_cast<double>(a * a + b * b) / dt2)));
}

}  // namespace drovel

namespace drovel {

template <class Sample>
ClassicRefusal smooth_classic(bool three_by_three, Sample* image, float dt, int x_size, int y_size,
                              const unsigned char* lut, Shortage* shortage,
                              FunctionRef<bool()> go_on) {
  // Applies to the flat block too, although its mask does not depend on dt. On the Gaussian path
  // it must precede classic_half_extent, whose conversion to int needs a bounded value.
  if (dt > kClassicMaxThreshold) return ClassicRefusal::kThresholdTooBig;
  // NaN passes the test above; the flat block reads no threshold but a NaN
  // is no threshold at all.
  if (std::isnan(dt)) return ClassicRefusal::kThresholdNotANumber;
  if (!three_by_three && !(dt > 0.0f)) return ClassicRefusal::kThresholdNotPositive;
  const int r = classic_half_extent(three_by_three, dt);
  // As r is at least 1, this also turns away zero and negative sizes before they reach the size
  // arithmetic below.
  if (2 * r + 1 > x_size || 2 * r + 1 > y_size) return ClassicRefusal::kMaskTooBig;

  const int sides[2] = {x_size, y_size};
  std::size_t count = 0;
  std::unique_ptr<Sample[]> enlarged;
  std::unique_ptr<unsigned char[]> gaussian;
  // When enlarged_bytes reports failure the pointer stays null, so an unusable size and a failed
  // allocation end in the same refusal. The slack is cleared because new[] leaves it
  // uninitialised.
  if (enlarged_bytes(sides, 2, r, &count)) {
    enlarged.reset(new (std::nothrow) Sample[count + kEnlargedSlack]);
    if (enlarged) std::memset(enlarged.get() + count, 0, kEnlargedSlack * sizeof(Sample));
  }
  if (!enlarged) {
    *shortage = {"enlarged copy", (count + kEnlargedSlack) * sizeof(Sample)};
    return ClassicRefusal::kOutOfMemory;
  }
  const std::size_t n = 2 * static_cast<std::size_t>(r) + 1;
  if (!three_by_three) {
    gaussian.reset(new (std::nothrow) unsigned char[n * n]);
    if (!gaussian) {
      *shortage = {"Gaussian mask", n * n};
      return ClassicRefusal::kOutOfMemory;
    }
  }

  mirror_plane(image, x_size, y_size, r, enlarged.get());
  if (!three_by_three) classic_gaussian_mask(dt, r, gaussian.get());
  // The centre weight is 100 times the mask's centre byte: 100 * 1 for the flat block, 100 * 100
  // for the Gaussian. It must change together with the masks, because the kernel subtracts it from
  // the sums.
  if (classic_smooth(enlarged.get(), x_size, y_size, r, three_by_three ? kFlatMask : gaussian.get(),
                     three_by_three ? 100 : 10000, lut, image, go_on)) {
    return ClassicRefusal::kNone;
  }
  // Stopped: the copy's interior is the image as it was.
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(x_size) + 2 * r;
  // Every row is copied back, including those not yet overwritten. With x_size 100 and r 7 the
  // stride is 114, and row 0 starts at 7 * 114 + 7 = 805.
  for (int y = 0; y < y_size; ++y)
    std::memcpy(image + static_cast<std::ptrdiff_t>(y) * x_size,
                enlarged.get() + (y + r) * stride + r, static_cast<std::size_t>(x_size) * sizeof(Sample));
  return ClassicRefusal::kStopped;
}

// The template's body is visible only in this source file, so other sources link against these two
// instantiations; another sample type needs its own line here.
template ClassicRefusal smooth_classic(bool, unsigned char*, float, int, int, const unsigned char*,
                                       Shortage*, FunctionRef<bool()>);
template ClassicRefusal smooth_classic(bool, std::uint16_t*, float, int, int, const unsigned char*,
                                       Shortage*, FunctionRef<bool()>);

namespace {

// The tool's messages on standard output for a refusal, and the end of the
// process.
template <class Sample>
void classic_smoothing(int three_by_three, Sample* image, float dt, int x_size, int y_size,
                       const unsigned char* lut) {
  Shortage shortage;
  switch (smooth_classic(three_by_three != 0, image, dt, x_size, y_size, lut, &shortage)) {
    case ClassicRefusal::kNone:
      return;
    case ClassicRefusal::kThresholdTooBig:
      std::printf("Distance_thresh (%f) too big for integer arithmetic.\n", static_cast<double>(dt));
      std::printf("Either reduce it to <=15 or recompile with variable \"total\"\n");
      std::printf("as a float: see top \"defines\" section.\n");
      break;
    case ClassicRefusal::kThresholdNotANumber:
      std::printf("Distance_thresh (%f) is not a number.\n", static_cast<double>(dt));
      break;
    case ClassicRefusal::kThresholdNotPositive:
      std::printf("Distance_thresh (%f) must be greater than 0 for the Gaussian mask.\n",
                  static_cast<double>(dt));
      break;
    case ClassicRefusal::kMaskTooBig:
      std::printf("Mask size (1.5*distance_thresh+1=%d) too big for image (%dx%d).\n",
                  classic_half_extent(three_by_three != 0, dt), x_size, y_size);
      break;
    case ClassicRefusal::kOutOfMemory:
      report_out_of_memory();
      break;
    case ClassicRefusal::kStopped:
      return;  // no stop without a go_on
  }
  refuse();
}

}  // namespace
}  // namespace drovel

void drovel_smoothing(int three_by_three, unsigned char* image, float dt, int x_size, int y_size,
                      const unsigned char* lut) {
  drovel::classic_smoothing(three_by_three, image, dt, x_size, y_size, lut);
}

void drovel_smoothing_classic_u16(int three_by_three, unsigned short* image, float dt, int x_size,
                                  int y_size, const unsigned char* lut) {
  drovel::classic_smoothing(three_by_three, reinterpret_cast<std::uint16_t*>(image), dt, x_size,
                            y_size, lut);
}

// Mirroring comes first because it needs the original pointer and sizes, which are then replaced:
// 100 x 80 with border 7 becomes 114 x 94. The caller supplies the buffer and must keep its own
// pointer to the old image if it still needs it. An empty image copies nothing, yet its sizes
// still grow.
void enlarge(unsigned char** image, unsigned char* enlarged, int* x_size, int* y_size, int border) {
  if (*x_size > 0 && *y_size > 0) drovel::mirror_plane(*image, *x_size, *y_size, border, enlarged);
  *x_size += 2 * border;
  *y_size += 2 * border;
  *image = enlarged;
}

int median(const unsigned char* image, int y, int x, int x_size) {
  return drovel_median(image, y, x, x_size);
}
